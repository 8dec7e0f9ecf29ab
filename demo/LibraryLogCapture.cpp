/*
 * Routes Qt's global message stream through one static handler, which finds the current capture
 * and the echo choice in file-level variables. Matching messages are posted to the capture's
 * thread, where deliver() stores and announces them, so lines() lags behind until that thread's
 * event loop has run.
 */
#include "LibraryLogCapture.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>

namespace {
QPointer<LibraryLogCapture> s_capture;
QtMessageHandler s_previous = nullptr;
bool s_echo = false;
} // namespace

LibraryLogCapture::LibraryLogCapture(bool echo, QObject *parent)
    : QObject(parent)
{
    // Set before the handler is installed, so that its first message already finds the capture and
    // the echo choice.
    s_capture = this;
    s_echo = echo;
    QLoggingCategory::setFilterRules(QStringLiteral("trv.operationmessage.*.debug=true"));
    s_previous = qInstallMessageHandler(&LibraryLogCapture::handler);
}

LibraryLogCapture::~LibraryLogCapture()
{
    qInstallMessageHandler(s_previous);
}

void LibraryLogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "default");
    if (category.startsWith(QLatin1String("trv.operationmessage"))) {
        // The handler may run on any thread: deliver on the capture's own.
        if (s_capture) {
            QPointer<LibraryLogCapture> capture = s_capture;
            QMetaObject::invokeMethod(
                    capture.data(),
                    [capture, category, message] {
                        // The capture may have been destroyed while the call was queued, hence the
                        // second test.
                        if (capture)
                            capture->deliver(category, message);
                    },
                    Qt::QueuedConnection);
        }
        if (!s_echo)
            return;
    }
    if (s_previous)
        s_previous(type, context, message);
}

void LibraryLogCapture::deliver(const QString &category, const QString &message)
{
    m_lines.append(category + QStringLiteral(": ") + message);
    Q_EMIT messageLogged(category, message);
}
