/*
 * Shows one policy's popup by staging it as the sole message of a scratch user folder and letting
 * the library do the rest. run() writes an altered copy of the policy to the inbox, loads the
 * library, asks it which file name it expects, puts the given file there and raises the preview
 * operation. It then polls the top-level widgets for the popup and either saves a picture of it or
 * waits until it is closed. The inbox is written before the library starts.
 */
#include "PolicyShow.h"

#include "ITRVOperationMessageControl.h"
#include "ITRVOperationMessageService.h"
#include "PolicyHost.h"

#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <functional>

namespace {

// The operation the preview raises; no host control has this key.
const QString kPreviewKey = QStringLiteral("trv-policy--Preview-Show");

// Runs the event loop in slices of about 20 ms until the condition holds or the time is up. The
// condition is tested first, so one that already holds costs no wait. Nothing tells the caller
// which of the two ended it, so callers look at the state themselves.
void waitFor(const std::function<bool()> &done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Recognised by the start of the class name, which covers the picture and page variants without
// needing their headers.
QWidget *visiblePopup()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && QByteArray(widget->metaObject()->className()).startsWith("TRVOperationGraph"))
            return widget;
    }
    return nullptr;
}

// The author's policy, due now and raised by the preview's own operation; its presentation is kept.
QJsonObject previewCopy(const QJsonObject &policy)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QJsonObject copy = policy;
    // A policy with id "a1" becomes "preview-a1"; an id that is not a JSON string gives just
    // "preview-".
    copy.insert(QStringLiteral("id"), QStringLiteral("preview-") + policy.value(QStringLiteral("id")).toString());
    copy.insert(QStringLiteral("matchCount"), 0);
    // The window runs from one hour before now to one hour after, so the policy is due whatever
    // its own dates say. Milliseconds since the epoch fit a double exactly.
    copy.insert(QStringLiteral("from"), double(now - 3600 * 1000));
    copy.insert(QStringLiteral("end"), double(now + 3600 * 1000));
    copy.insert(QStringLiteral("createdAt"), double(now));
    copy.insert(QStringLiteral("fncodeList"),
                QJsonObject{{QStringLiteral("describe"), kPreviewKey},
                            {QStringLiteral("fncode"), QStringLiteral("TRV-POLICY-PREVIEW")}});
    // QJsonObject has value semantics, so the changed window must be inserted back. A policy
    // without a window object gets none.
    if (policy.value(QStringLiteral("window")).isObject()) {
        QJsonObject window = policy.value(QStringLiteral("window")).toObject();
        window.insert(QStringLiteral("pushType"), QStringLiteral("login_user"));
        copy.insert(QStringLiteral("window"), window);
    }
    return copy;
}

} // namespace

PolicyShow::PolicyShow(PolicyHost &host, QTextStream &out)
    : m_host(host)
    , m_out(out)
{
}

int PolicyShow::run(const QString &policyPath, const QString &file, const QString &screenshot)
{
    QFile source(policyPath);
    const QJsonDocument document =
            source.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(source.readAll()) : QJsonDocument();
    // An unreadable file, a parse error and a top-level array all end here, since each leaves a
    // document that is not an object.
    if (!document.isObject()) {
        m_out << "trv-policy: the popup needs a policy that is a valid JSON object\n";
        return 2;
    }
    if (!QFile::exists(file)) {
        m_out << "trv-policy: cannot read " << file << "\n";
        return 2;
    }
    // The same account must go to start(), or the library would look in another user folder than
    // the one filled here.
    const QString account = QStringLiteral("author");
    const QString user = m_host.userFolder(account);
    {
        // The inner scope destroys the QSettings, which writes the file to disk before the library
        // is loaded.
        QSettings inbox(user + QStringLiteral("operationMessage_VKSMSG.ini"), QSettings::IniFormat);
        inbox.setValue(
                QStringLiteral("preview"),
                QString::fromUtf8(QJsonDocument(previewCopy(document.object())).toJson(QJsonDocument::Compact)).toLocal8Bit());
    }
    QString error;
    if (!m_host.load(&error)) {
        m_out << "trv-policy: " << error << "\n";
        return 2;
    }
    m_host.start(account);

    // The library names the file; the author's file goes where its download would put it.
    const QVariantMap entry = m_host.control()->explainInbox().value(0).toMap();
    const QString verdict = entry.value(QStringLiteral("verdict")).toString();
    // "file-missing" is the expected answer, as the file is not copied yet. An empty inbox list
    // gives an empty verdict and is refused here too.
    if (verdict != QLatin1String("file-missing") && verdict != QLatin1String("ready")) {
        m_out << "trv-policy: no popup to show: " << verdict << ": " << entry.value(QStringLiteral("detail")).toString()
              << "\n";
        return 1;
    }
    const QString name = entry.value(QStringLiteral("file")).toString();
    // QFile::copy() never overwrites, so a file of that name has to go first.
    QFile::remove(user + name);
    if (!QFile::copy(file, user + name)) {
        m_out << "trv-policy: cannot put " << file << " in the scratch user folder as \"" << name << "\"\n";
        return 2;
    }
    m_host.service()->loadMessages();
    m_host.control()->triggerOperation(kPreviewKey);

    QWidget *popup = nullptr;
    // The condition also stores the widget it finds; after five seconds without one, popup is
    // still null.
    waitFor([&popup] { return (popup = visiblePopup()) != nullptr; }, 5000);
    if (!popup) {
        m_out << "trv-policy: the library did not show the popup: "
              << m_host.control()->explainOperation(kPreviewKey).value(QStringLiteral("detail")).toString() << "\n";
        return 1;
    }
    // The QByteArray operand makes this compare the text; two plain char pointers would compare
    // addresses.
    const bool page = popup->metaObject()->className() == QByteArray("TRVOperationGraphTextPopup");
    m_out << "trv-policy: showing the " << popup->metaObject()->className() << " with " << file << "\n";
    m_out.flush();
    if (!screenshot.isEmpty()) {
        // A page renders in another process; give it the time to paint.
        waitFor([] { return false; }, page ? 3000 : 500);
        const QRect g = popup->frameGeometry();
        // A page is taken from the screen, because its content is drawn outside this process;
        // other popups paint themselves into the pixmap.
        const QPixmap shot = page ? popup->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()) : popup->grab();
        if (!shot.save(screenshot, "PNG")) {
            m_out << "trv-policy: cannot save " << screenshot << "\n";
            return 2;
        }
        m_out << "trv-policy: saved " << screenshot << "\n";
        return 0;
    }
    // The popup may be deleted when it closes. The guard then turns null, which ends the wait just
    // as hiding does; otherwise it lasts at most a day.
    QPointer<QWidget> guard(popup);
    waitFor([&guard] { return !guard || !guard->isVisible(); }, 24 * 3600 * 1000);
    return 0;
}
