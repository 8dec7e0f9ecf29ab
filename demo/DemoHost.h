#pragma once

#include "DemoSetup.h"

#include <QtCore/QJsonObject>
#include <QtCore/QLibrary>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

class DemoMainWindow;
class DemoServers;
class ITRVOperationMessageControl;
class ITRVOperationMessageService;
class LibraryLogCapture;
class LogTail;

/*!
 * Runs the demo the way a real host runs the library: starts the local
 * servers, puts the configuration, folders and inbox in place, loads the
 * library with QLibrary, hands over the user context, loads the messages,
 * starts tracking and shows its work window.
 */
class DemoHost : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString dataRoot;
        QString libraryPath;
        QStringList droppedServers;
        bool echoLibraryLog = false;
    };

    explicit DemoHost(const Options &options, QObject *parent = nullptr);
    ~DemoHost() override;

    //! Everything up to the shown window; false with \a error set when a step fails.
    bool start(QString *error);

    DemoMainWindow *window() const { return m_window; }
    DemoServers *servers() const { return m_servers; }
    const DemoSetup &setup() const { return m_setup; }
    ITRVOperationMessageService *service() const { return m_service; }
    //! Null with a library before 1.1.
    ITRVOperationMessageControl *control() const { return m_control; }
    LibraryLogCapture *capture() const { return m_capture; }
    LogTail *logTail() const { return m_logTail; }
    QList<QUrl> openedUrls() const { return m_openedUrls; }

    //! Finds the library: the path given, then the one it was built at, then beside the executable.
    static QString findLibrary(const QString &given);
    static QVariantMap userContext();

public Q_SLOTS:
    //! Where the library's popups send links: the demo shows them instead of starting a browser.
    void openUrl(const QUrl &url);
    //! Rewrites the inbox, forgets counters and shown broadcasts, and loads the messages again.
    void reset();

private:
    bool writeInbox(QString *error);

    Options m_options;
    DemoSetup m_setup;
    DemoServers *m_servers;
    LibraryLogCapture *m_capture;
    LogTail *m_logTail = nullptr;
    QLibrary m_library;
    ITRVOperationMessageService *m_service = nullptr;
    ITRVOperationMessageControl *m_control = nullptr;
    DemoMainWindow *m_window = nullptr;
    QList<QUrl> m_openedUrls;
};
