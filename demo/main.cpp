// The demo host of the TRVOperationMessage library.
//
//   trv_demo                      the interactive demo
//   trv_demo --tour DIR           the guided tour: screenshots into DIR, checks every receipt and report
//   trv_demo --preview FILE       the author's preview of a policy (.json) or an inbox (.ini or a user folder)
#include "DemoHost.h"
#include "DemoServers.h"
#include "DemoTour.h"
#include "PolicyPreview.h"
#include "PreviewRunner.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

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
    QCoreApplication::setOrganizationName(QStringLiteral("TRVDemo"));
    QCoreApplication::setApplicationName(QStringLiteral("DemoHost"));

    // A policy report needs no display; the popups do.
    const bool reportOnly = hasArgument(argc, argv, "--preview") && !hasArgument(argc, argv, "--file");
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
    const QCommandLineOption preview(QStringLiteral("preview"),
                                     QStringLiteral("Report on a policy (.json) or an inbox (.ini, or a user folder)."),
                                     QStringLiteral("file"));
    const QCommandLineOption broadcastList(QStringLiteral("broadcast-list"),
                                           QStringLiteral("The device's deviceMessage.ini, for an inbox preview."),
                                           QStringLiteral("file"));
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("With --preview: show the policy's popup on this image, GIF or page."),
                                  QStringLiteral("file"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("With --preview --file: save the popup as PNG and exit."),
                                        QStringLiteral("png"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Echo the library's log to stderr."));
    parser.addOptions({tour, drop, data, library, preview, broadcastList, file, screenshot, verbose});
    parser.process(*app);

    QTextStream out(stdout);
    const QString dataRoot = parser.isSet(data) ? parser.value(data)
                                                : QCoreApplication::applicationDirPath() + QStringLiteral("/demo-data");
    for (const QString &name : parser.values(drop)) {
        if (!DemoServers::serverNames().contains(name)) {
            out << "unknown server \"" << name << "\"; the servers are "
                << DemoServers::serverNames().join(QStringLiteral(", ")) << "\n";
            return 2;
        }
    }

    if (parser.isSet(preview)) {
        const QString target = parser.value(preview);
        if (parser.isSet(file))
            return PreviewRunner::run(target, parser.value(file), parser.value(screenshot),
                                      dataRoot + QStringLiteral("-preview"), parser.value(library));
        PolicyPreview report(out);
        const QFileInfo info(target);
        if (info.isDir())
            return report.reportInbox(QDir(target).filePath(QStringLiteral("operationMessage_VKSMSG.ini")),
                                      parser.value(broadcastList));
        if (target.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive))
            return report.reportInbox(target, parser.value(broadcastList));
        return report.reportPolicyFile(target);
    }

    DemoHost::Options options;
    options.dataRoot = dataRoot;
    options.libraryPath = parser.value(library);
    options.droppedServers = parser.values(drop);
    options.echoLibraryLog = parser.isSet(verbose);
    DemoHost host(options);
    QString error;
    if (!host.start(&error)) {
        out << "demo: " << error << "\n";
        return 2;
    }
    out << "demo: servers on 127.0.0.1, data in " << host.setup().dataRoot() << ", configuration "
        << DemoSetup::configPath() << "\ndemo: the inbox is " << host.setup().inboxPath() << "\n";
    out.flush();

    if (parser.isSet(tour)) {
        DemoTour guided(&host, parser.value(tour));
        return guided.run();
    }
    return app->exec();
}
