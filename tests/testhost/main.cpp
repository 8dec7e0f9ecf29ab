// A minimal host that loads the library at run time, as the real host does, and
// runs the commands given on its command line:
//   context:ACCOUNT   setUserContext with that account (and fixed MrvID, Version, Location)
//   load              loadMessages
//   track             startTracking
//   entry             checks the exported entry and prints "entry same=1 service=1 interface=1"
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
