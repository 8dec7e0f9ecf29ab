// trv-policy: the library's own verdicts on message policies, for authors and their pipelines.
//
//   trv-policy check POLICY.json | INBOX.ini | USERFOLDER [--json] [--shared DIR]
//   trv-policy show POLICY.json --file FILE [--screenshot PNG]
#include "PolicyCheck.h"
#include "PolicyHost.h"
#include "PolicyShow.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Headless in a pipeline: the library needs a widget application, not a screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // The library's web popup needs shared OpenGL contexts, set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    PolicyHost host;
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("The TRVOperationMessage library's verdicts on message policies.\n\n"
                           "  check POLICY.json | INBOX.ini | USERFOLDER   why each policy shows or not\n"
                           "  show POLICY.json --file FILE                 the policy's real popup on FILE"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("check or show"));
    parser.addPositionalArgument(QStringLiteral("input"), QStringLiteral("a policy, an inbox or a user folder"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("check: print one JSON document."));
    const QCommandLineOption shared(QStringLiteral("shared"),
                                    QStringLiteral("check: the folder of the device's deviceMessage.ini (default: the "
                                                   "one holding the user folder)."),
                                    QStringLiteral("dir"));
    const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("show: the picture, GIF or page to show."),
                                  QStringLiteral("file"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("show: save the popup as PNG and exit."), QStringLiteral("png"));
    parser.addOptions({json, shared, file, screenshot});
    parser.process(app);

    QTextStream out(stdout);
    const QStringList arguments = parser.positionalArguments();
    if (!host.isValid()) {
        out << "trv-policy: cannot make a scratch folder\n";
        return 2;
    }
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("check")) {
        PolicyCheck check(host, out);
        return check.run(arguments.at(1), parser.value(shared), parser.isSet(json));
    }
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("show") && parser.isSet(file)) {
        PolicyShow show(host, out);
        return show.run(arguments.at(1), parser.value(file), parser.value(screenshot));
    }
    out << parser.helpText();
    return 2;
}
