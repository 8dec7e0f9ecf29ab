// Precise push: the checks before a bubble, and the bubble; the requests are the push
// client's (push/TRVPushClient).
#include "TRVOperationMessageService.h"

#include "BubbleLauncher.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVAnswerReader.h"
#include "TRVLogging.h"
#include "TRVOperationMessageNotifier.h"
#include "TRVPrecisePush.h"
#include "TRVPushClient.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QMetaEnum>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtWidgets/QApplication>

namespace {

const QString kDesc = QStringLiteral("desc");
const QString kDeviceId = QStringLiteral("deviceId");
const QString kPatternId = QStringLiteral("patternID");
const QString kPatternVersion = QStringLiteral("patternVersion");
const QString kPrjId = QStringLiteral("prjId");
const QString kCreateTime = QStringLiteral("createTime");

} // namespace

void TRVOperationMessageService::showPrecisePush(const QHash<QString, QString> &params, const QString &projectId,
                                                 std::function<void(const QString &)> onShowForm,
                                                 std::function<void(const QString &, const QString &)> onUserAction,
                                                 QWidget *anchor)
{
    // Before anything is read: no bubble can show without an application, and where the host's
    // application is of another Qt, neither its widgets nor its containers are this library's.
    if (!hasApplication("showPrecisePush"))
        return control.dropPush(QString(), QStringLiteral("no-window"));
    const QString patternId = params.value(kPatternId);
    if (!anchor) {
        qCDebug(lcPush) << "precise push stopped: no anchor";
        return control.dropPush(patternId, QStringLiteral("no-anchor"));
    }
    const QString prjId = params.value(kPrjId);
    if (prjId.isEmpty()) {
        qCDebug(lcPush) << "precise push stopped: no project";
        return control.dropPush(patternId, QStringLiteral("no-project"));
    }
    const qint64 age = TRVPrecisePush::pushAgeMs(params.value(kCreateTime), QDateTime::currentDateTime());
    if (!TRVPrecisePush::isFreshAge(age)) {
        qCDebug(lcPush) << "precise push stopped: too old or from the future, age" << age << "ms";
        return control.dropPush(patternId, QStringLiteral("age"));
    }
    if (prjId != TRVPrecisePush::bareProjectId(projectId)) {
        qCDebug(lcPush) << "precise push stopped: other project";
        return control.dropPush(patternId, QStringLiteral("other-project"));
    }
    // Before the launcher and any request: a push in the host's quiet time is not kept.
    if (control.isQuiet()) {
        qCDebug(lcPush) << "precise push stopped: the host is quiet";
        return control.dropPush(patternId, QStringLiteral("quiet"));
    }

    if (!pushContext) {
        pushContext = new BubbleLauncher(anchor, this);
        pushContext->shownMs = config.bubbleShownMs();
    }
    const QPointer<BubbleLauncher> launcher(pushContext);
    if (!launcher->anchor) {
        qCDebug(lcPush) << "precise push stopped: no anchor (the first anchor is gone)";
        return control.dropPush(patternId, QStringLiteral("no-anchor"));
    }

    // The waits below run other events, and with them possibly the host's
    // deletion of this service, of the anchor or of the active window.
    const QPointer<TRVOperationMessageService> self(this);
    precisePush->ensureAccessToken();
    if (!self)
        return;

    QPointer<QWidget> parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    if (!launcher->ready) {
        qCDebug(lcPush) << "precise push stopped: launcher busy";
        return control.dropPush(patternId, QStringLiteral("busy"));
    }
    if (!parent) {
        qCDebug(lcPush) << "precise push stopped: no active window";
        return control.dropPush(patternId, QStringLiteral("no-window"));
    }

    QHash<QString, QString> content = precisePush->fetchPatternContent(
            params.value(kPatternId), params.value(kPatternVersion), params.value(kDeviceId));
    if (!self)
        return;
    if (content.isEmpty()) {
        qCDebug(lcPush) << "precise push stopped: no pattern content";
        return control.dropPush(patternId, QStringLiteral("no-content"));
    }
    if (content.value(kDesc).isEmpty()) {
        qCDebug(lcPush) << "precise push stopped: no description";
        return control.dropPush(patternId, QStringLiteral("no-description"));
    }
    // Another push may have opened its bubble while this one waited.
    if (!launcher || !launcher->ready) {
        qCDebug(lcPush) << "precise push stopped: launcher busy";
        return control.dropPush(patternId, QStringLiteral("busy"));
    }
    if (!launcher->anchor) {
        qCDebug(lcPush) << "precise push stopped: no anchor (destroyed during the wait)";
        return control.dropPush(patternId, QStringLiteral("no-anchor"));
    }
    if (!parent) {
        qCDebug(lcPush) << "precise push stopped: no active window (closed during the wait)";
        return control.dropPush(patternId, QStringLiteral("no-window"));
    }
    if (control.isQuiet()) {
        qCDebug(lcPush) << "precise push stopped: the host became quiet during the wait";
        return control.dropPush(patternId, QStringLiteral("quiet"));
    }

    content.insert(kPatternId, patternId);
    content.insert(kPatternVersion, params.value(kPatternVersion));
    content.insert(kDeviceId, params.value(kDeviceId));
    if (launcher->showBubble(onShowForm, onUserAction, content, parent)) {
        lastShownMessage = launcher->current.data();
        Q_EMIT hostNotifier->pushShown(patternId);
    } else
        control.dropPush(patternId, QStringLiteral("incomplete"));
}

void TRVOperationMessageService::reportPrecisePush(const QString &patternId, const QString &patternVersion,
                                                   const QString &deviceId)
{
    precisePush->reportPrecisePush(patternId, patternVersion, deviceId);
}
