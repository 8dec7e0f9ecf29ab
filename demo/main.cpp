// The demo host of the TRVOperationMessage library.
//
//   trv_demo                      the interactive demo
//   trv_demo --tour DIR           the guided tour: screenshots into DIR, checks every receipt and report
//   trv_demo --sample-policies    prints the sample inbox's policies as one JSON array
// (An author's preview of a policy is trv-policy's: scripts/demo.sh --preview forwards to it.)
#include "DemoHost.h"
#include "DemoServers.h"
#include "DemoTour.h"
#include "SampleInbox.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Looks for the exact text, starting after the program name. It exists because the kind of
// application must be chosen before the command line parser can run.
bool hasArgument(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    // The library's web popup needs shared OpenGL contexts, set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Qt builds the default settings and application data locations from these two names, so they
    // are set before anything can ask for such a path.
    QCoreApplication::setOrganizationName(QStringLiteral("TRVDemo"));
    QCoreApplication::setApplicationName(QStringLiteral("DemoHost"));

    // The sample policies need no display; the demo does.
    const bool reportOnly = hasArgument(argc, argv, "--sample-policies");
    // The base pointer can own either kind, as the destructor is virtual. Being declared before
    // the host, the application is also destroyed after it, which the host's widgets need.
    std::unique_ptr<QCoreApplication> app(reportOnly ? new QCoreApplication(argc, argv) : new QApplication(argc, argv));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Demo host of the TRVOperationMessage library"));
    parser.addHelpOption();
    const QCommandLineOption tour(QStringLiteral("tour"),
                                  QStringLiteral("Run the guided tour and save its screenshots into <dir>."),
                                  QStringLiteral("dir"));
    const QCommandLineOption drop(
            QStringLiteral("drop-server"),
            QStringLiteral("Do not run server <name> (%1).").arg(DemoServers::serverNames().join(QStringLiteral(", "))),
            QStringLiteral("name"));
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("Scratch data folder (default: demo-data beside the program)."),
                                  QStringLiteral("dir"));
    const QCommandLineOption library(QStringLiteral("library"), QStringLiteral("The library to load."),
                                     QStringLiteral("path"));
    const QCommandLineOption samples(QStringLiteral("sample-policies"),
                                     QStringLiteral("Print the sample inbox's policies as one JSON array and exit."));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Echo the library's log to stderr."));
    parser.addOptions({tour, drop, data, library, samples, verbose});
    // Ends the program itself on --help or an unknown option, so nothing below runs then.
    parser.process(*app);

    QTextStream out(stdout);
    // The default folder depends on the program's own path, which Qt can only tell once the
    // application exists.
    const QString dataRoot = parser.isSet(data) ? parser.value(data)
                                                : QCoreApplication::applicationDirPath() + QStringLiteral("/demo-data");
    // The option may be repeated, one name each time. All names are checked before anything
    // starts, so a mistyped one ends with code 2 instead of being ignored.
    for (const QString &name : parser.values(drop)) {
        if (!DemoServers::serverNames().contains(name)) {
            out << "unknown server \"" << name << "\"; the servers are "
                << DemoServers::serverNames().join(QStringLiteral(", ")) << "\n";
            return 2;
        }
    }

    // This must come before the host is created, since only a QCoreApplication exists here and
    // widgets need a QApplication. The servers object is there to supply the file addresses in the
    // policies.
    if (parser.isSet(samples)) {
        const DemoServers servers;
        out << QJsonDocument(SampleInbox::policies(servers)).toJson();
        return 0;
    }

    DemoHost::Options options;
    options.dataRoot = dataRoot;
    // Without --library this is an empty string.
    options.libraryPath = parser.value(library);
    options.droppedServers = parser.values(drop);
    options.echoLibraryLog = parser.isSet(verbose);
    DemoHost host(options);
    QString error;
    // A failed start gives the same exit code as a wrong server name; the printed text tells them
    // apart.
    if (!host.start(&error)) {
        out << "demo: " << error << "\n";
        return 2;
    }
    out << "demo: servers on 127.0.0.1, data in " << host.setup().dataRoot() << ", configuration "
        << DemoSetup::configPath() << "\ndemo: the inbox is " << host.setup().inboxPath() << "\n";
    // The stream is buffered, so without this the paths could stay unseen until the program ends.
    out.flush();

    if (parser.isSet(tour)) {
        DemoTour guided(&host, parser.value(tour));
        // The tour's own result becomes the exit code, and the event loop below is not entered.
        return guided.run();
    }
    return app->exec();
}
