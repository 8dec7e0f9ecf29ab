// Host control: quiet time, holding due messages back, pacing between popups, and the
// notifier that tells the host what happened.
#include "TRVHostControl.h"

#include "TRVControlManger.h"
#include "TRVFolders.h"
#include "TRVHeldStores.h"
#include "TRVLogging.h"
#include "TRVOperationMessageNotifier.h"
#include "TRVStore.h"
#include "TRVStoreFiles.h"
#include "TRVStoreLock.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace {

// The time of the user's last message popup, in a store of its own so that a restart keeps it.
const QString kLastShownKey = QStringLiteral("lastShown");

QString kindOf(const OperationMessage &message)
{
    if (message.window.border)
        return QStringLiteral("web");
    // The popup animates exactly these.
    return message.localPath().endsWith(QLatin1String(".gif")) ? QStringLiteral("gif") : QStringLiteral("image");
}

} // namespace

TRVHostControl::TRVHostControl(bool quietDuringModal, int quietAfterTypingMs, int messageMinInterval,
                               const TRVFolders &folders, TRVHeldStores &stores, TRVOperationMessageNotifier *notifier)
    : quietDuringModal(quietDuringModal)
    , quietAfterTypingMs(quietAfterTypingMs)
    , messageMinInterval(messageMinInterval)
    , folders(folders)
    , stores(stores)
    , hostNotifier(notifier)
{
}

void TRVHostControl::setQuiet(bool on)
{
    if (quiet == on)
        return;
    quiet = on;
    qCDebug(lcDisplay) << "host quiet" << (on ? "on" : "off");
}

QString TRVHostControl::holdBackReason(QString *detail) const
{
    if (quiet)
        return QStringLiteral("quiet");

    if (quietDuringModal) {
        if (const QWidget *modal = QApplication::activeModalWidget()) {
            if (detail)
                *detail = QStringLiteral("modal %1 active").arg(QString::fromLatin1(modal->metaObject()->className()));
            return QStringLiteral("modal");
        }
    }

    const int typingMs = quietAfterTypingMs;
    if (typingMs > 0 && controlManager) {
        const qint64 since = controlManager->msSinceTyping();
        if (since >= 0 && since < typingMs) {
            if (detail)
                *detail = QStringLiteral("typed %1 ms ago, QuietAfterTypingMs %2").arg(since).arg(typingMs);
            return QStringLiteral("typing");
        }
    }

    const qint64 intervalMs = qint64(messageMinInterval) * 1000;
    // Without a user folder nothing is read or written, and nothing has shown either.
    if (intervalMs > 0 && folders.isSafe(folders.user())) {
        const TRVStore pacing = stores.read(folders.user() + TRVStoreFiles::pacing());
        bool ok = false;
        const qint64 last = pacing.value(kLastShownKey).toString().toLongLong(&ok);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A time from the future (the clock was set back) holds nothing.
        if (ok && last <= now && now - last < intervalMs) {
            if (detail)
                *detail = QStringLiteral("last popup %1 ms ago, MessageMinInterval %2 s").arg(now - last).arg(messageMinInterval);
            return QStringLiteral("interval");
        }
    }
    return QString();
}

bool TRVHostControl::holdMessageBack(const OperationMessage &message, QString &reason)
{
    QString detail;
    reason = holdBackReason(&detail);
    if (reason.isEmpty())
        return false;
    qCDebug(lcDisplay).noquote() << "record" << message.id << "held back:" << reason
                                 << (detail.isEmpty() ? QString() : QStringLiteral("(%1)").arg(detail))
                                 << "- its counter stays; shown at a later matching operation";
    return true;
}

void TRVHostControl::noteMessageShown(const OperationMessage &message)
{
    if (messageMinInterval > 0 && folders.isSafe(folders.user())) {
        const QString path = folders.user() + TRVStoreFiles::pacing();
        const TRVStoreLock lock(path);
        TRVStore pacing = stores.read(path);
        pacing.setValue(kLastShownKey, QString::number(QDateTime::currentMSecsSinceEpoch()));
        // Not written: held, so this process still keeps the interval.
        stores.save(pacing);
    }
    Q_EMIT hostNotifier->messageShown(message.id, kindOf(message));
}

void TRVHostControl::dropPush(const QString &patternId, const QString &reason)
{
    Q_EMIT hostNotifier->pushDropped(patternId, reason);
}
