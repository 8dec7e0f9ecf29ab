// A minimal host that loads the library at run time, as the real host does, and
// runs the commands given on its command line:
//   context:ACCOUNT   setUserContext with that account (and fixed MrvID, Version, Location)
//   load              loadMessages
//   track             startTracking
//   entry             checks the exported entry and prints "entry same=1 service=1 interface=1"
//   control           checks the control entry and prints "control same=1 interface=1"
//   signals           prints one line per signal of the notifier from then on ("signal messageShown ID KIND")
//   trigger:KEY       triggerOperation(KEY)
//   wait:MS           runs the event loop for MS milliseconds
// It prints one line per command and exits 0, or 2 when the library cannot be loaded.
#include "TRVOperationMessage.h"

#include <QtCore/QLibrary>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Connected by signature, as a host without the library's private headers connects.
class SignalPrinter : public QObject
{
    Q_OBJECT

public:
    explicit SignalPrinter(QTextStream &out)
        : m_out(out)
    {
    }
    void watch(QObject *notifier)
    {
        connect(notifier, SIGNAL(messageShown(QString, QString)), this, SLOT(messageShown(QString, QString)));
        connect(notifier, SIGNAL(messageClicked(QString)), this, SLOT(messageClicked(QString)));
        connect(notifier, SIGNAL(messageClosed(QString)), this, SLOT(messageClosed(QString)));
        connect(notifier, SIGNAL(messageHeldBack(QString, QString)), this, SLOT(messageHeldBack(QString, QString)));
        connect(notifier, SIGNAL(pushShown(QString)), this, SLOT(pushShown(QString)));
        connect(notifier, SIGNAL(pushDropped(QString, QString)), this, SLOT(pushDropped(QString, QString)));
    }

public Q_SLOTS:
    void messageShown(const QString &id, const QString &kind) { print({QStringLiteral("messageShown"), id, kind}); }
    void messageClicked(const QString &id) { print({QStringLiteral("messageClicked"), id}); }
    void messageClosed(const QString &id) { print({QStringLiteral("messageClosed"), id}); }
    void messageHeldBack(const QString &id, const QString &reason)
    {
        print({QStringLiteral("messageHeldBack"), id, reason});
    }
    void pushShown(const QString &patternId) { print({QStringLiteral("pushShown"), patternId}); }
    void pushDropped(const QString &patternId, const QString &reason)
    {
        print({QStringLiteral("pushDropped"), patternId, reason});
    }

private:
    void print(const QStringList &parts)
    {
        m_out << "signal " << parts.join(QLatin1Char(' ')) << "\n";
        m_out.flush();
    }
    QTextStream &m_out;
};

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("TRVTests"));
    QCoreApplication::setApplicationName(QStringLiteral("testhost"));
    QApplication app(argc, argv);
    QTextStream out(stdout);

    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        out << "usage: trv_testhost LIBRARY [COMMAND...]\n";
        return 2;
    }
    QLibrary library(args.first());
    const auto entry =
            reinterpret_cast<TRVGetOperationMessageServiceFunction>(library.resolve("getOperationMessageService"));
    if (!entry) {
        out << "cannot load: " << library.errorString() << "\n";
        return 2;
    }

    ITRVOperationMessageService *service = entry();
    const auto controlEntry =
            reinterpret_cast<TRVGetOperationMessageControlFunction>(library.resolve("getOperationMessageControl"));
    ITRVOperationMessageControl *control = controlEntry ? controlEntry() : nullptr;
    SignalPrinter printer(out);
    for (const QString &command : args.mid(1)) {
        const QString name = command.section(QLatin1Char(':'), 0, 0);
        const QString value = command.section(QLatin1Char(':'), 1);
        if (name == QLatin1String("context")) {
            service->setUserContext(QVariantMap{{QStringLiteral("Account"), value},
                                                {QStringLiteral("MrvID"), QStringLiteral("user-1")},
                                                {QStringLiteral("Version"), QStringLiteral("6.0.1")},
                                                {QStringLiteral("Location"), QStringLiteral("Hangzhou")}});
        } else if (name == QLatin1String("load")) {
            service->loadMessages();
        } else if (name == QLatin1String("track")) {
            service->startTracking();
        } else if (name == QLatin1String("entry")) {
            auto *object = dynamic_cast<QObject *>(service);
            const bool same = entry() == service;
            const bool asService = object && object->qt_metacast("TRVOperationMessageService") == object;
            const bool asInterface = object && qobject_cast<ITRVOperationMessageService *>(object) == service;
            out << "entry same=" << int(same) << " service=" << int(asService) << " interface=" << int(asInterface)
                << " class=" << (object ? object->metaObject()->className() : "none") << "\n";
        } else if (name == QLatin1String("control")) {
            auto *object = dynamic_cast<QObject *>(service);
            const bool same = control && dynamic_cast<QObject *>(control) == object;
            const bool asInterface = object && qobject_cast<ITRVOperationMessageControl *>(object) == control;
            out << "control same=" << int(same) << " interface=" << int(asInterface) << "\n";
        } else if (control && name == QLatin1String("signals")) {
            printer.watch(control->notifier());
        } else if (control && name == QLatin1String("trigger")) {
            control->triggerOperation(value);
        } else if (name == QLatin1String("wait")) {
            QTimer::singleShot(value.toInt(), &app, &QCoreApplication::quit);
            app.exec();
        } else {
            out << "unknown command: " << command << "\n";
            return 2;
        }
        out << "done " << command << "\n";
        out.flush();
    }
    return 0;
}

#include "main.moc"
