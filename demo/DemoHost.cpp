/*
 * Brings the demo up in a fixed order and then reacts to link clicks and resets. start() binds the
 * servers, prepares the scratch folders, writes the inbox and configuration, loads the library and
 * wires the panel, each step using what the one before it left behind. The service and control
 * pointers come from the library's exported functions, and the window is built on top of them. A
 * failing step fills the error text and returns false, and the later steps do not run.
 */
#include "DemoHost.h"

#include "DemoMainWindow.h"
#include "DemoServers.h"
#include "LibraryLogCapture.h"
#include "LogTail.h"
#include "SampleInbox.h"
#include "SidePanel.h"
#include "TRVOperationMessage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtGui/QDesktopServices>

DemoHost::DemoHost(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_setup(options.dataRoot, QStringLiteral("demo"))
    , m_servers(new DemoServers(this))
    , m_capture(new LibraryLogCapture(options.echoLibraryLog, this))
{
}

// The URL handlers go first because they hold a pointer to this object. The window has no parent,
// so it is deleted by hand; the servers, the capture and the log tail are children and go with the
// QObject base.
DemoHost::~DemoHost()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    delete m_window;
}

QVariantMap DemoHost::userContext()
{
    return {{QStringLiteral("Account"), QStringLiteral("demo")},
            {QStringLiteral("MrvID"), QStringLiteral("demo-user-42")},
            {QStringLiteral("Version"), QStringLiteral("6.2.0")},
            {QStringLiteral("Location"), QStringLiteral("Hangzhou")}};
}

// A given path is returned unchecked, so a wrong one shows up later, when start() resolves the
// entry function. The last fallback has no file suffix because QLibrary tries the platform's own.
QString DemoHost::findLibrary(const QString &given)
{
    if (!given.isEmpty())
        return given;
    const QString built = QStringLiteral(TRV_DEMO_LIBRARY_PATH);
    if (QFileInfo::exists(built))
        return built;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/TRVOperationMessage");
}

bool DemoHost::start(QString *error)
{
    // The servers come first because the inbox and the configuration are both written from
    // m_servers, which knows its addresses only once they are bound.
    if (!m_servers->start(m_options.droppedServers)) {
        *error = tr("cannot bind a server on 127.0.0.1");
        return false;
    }
    if (!m_setup.prepareFolders()) {
        *error = tr("cannot prepare the scratch data folder %1 (a non-empty folder is only emptied when the demo "
                    "made it)")
                         .arg(m_setup.dataRoot());
        return false;
    }
    if (!writeInbox(error))
        return false;
    // The library reads its configuration while it loads: write it first.
    if (!m_setup.writeConfig(*m_servers)) {
        *error = tr("cannot write %1").arg(DemoSetup::configPath());
        return false;
    }

    m_library.setFileName(findLibrary(m_options.libraryPath));
    // resolve() loads the library on first use. A null result covers both a library that does not
    // load and one without this function, and errorString() tells them apart.
    const auto entry =
            reinterpret_cast<TRVGetOperationMessageServiceFunction>(m_library.resolve("getOperationMessageService"));
    if (!entry) {
        *error = tr("cannot load the library: %1").arg(m_library.errorString());
        return false;
    }
    m_service = entry();
    if (!m_service) {
        *error = tr("the library returned no service");
        return false;
    }

    // The control entry is new in 1.1; without it the demo runs as before.
    const auto controlEntry =
            reinterpret_cast<TRVGetOperationMessageControlFunction>(m_library.resolve("getOperationMessageControl"));
    m_control = controlEntry ? controlEntry() : nullptr;

    m_window = new DemoMainWindow(m_service, m_control);
    SidePanel *panel = m_window->sidePanel();
    if (m_control)
        panel->watchNotifier(m_control->notifier());
    // The panel is connected before the service is asked to do anything, so it also receives what
    // the first loadMessages() causes.
    connect(m_capture, &LibraryLogCapture::messageLogged, panel, &SidePanel::addLibraryMessage);
    connect(m_servers, &DemoServers::requestReceived, panel, &SidePanel::addRequest);
    m_logTail = new LogTail(m_setup.logPath(), this);
    connect(m_logTail, &LogTail::lineAdded, panel, &SidePanel::addLogLine);
    connect(m_window, &DemoMainWindow::resetRequested, this, &DemoHost::reset);
    // The slot is passed by name and looked up at run time, so renaming openUrl() must be matched
    // here; the compiler would not notice.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");

    // The documented order: user context, messages, tracking; then the windows appear.
    m_service->setUserContext(userContext());
    m_service->loadMessages();
    m_service->startTracking();

    QStringList summary;
    for (LocalServer *server : m_servers->all())
        summary.append(QStringLiteral("%1 :%2%3")
                               .arg(server->name())
                               .arg(server->port())
                               .arg(server->isRunning() ? QString() : tr(" (dropped)")));
    m_window->setServerSummary(tr("Servers on 127.0.0.1 — ") + summary.join(QStringLiteral(", ")));
    m_window->sidePanel()->addHostEvent(tr("host: setUserContext(Account \"demo\"), loadMessages(), startTracking()"));
    m_window->show();
    m_window->activateWindow();
    return true;
}

bool DemoHost::writeInbox(QString *error)
{
    if (SampleInbox::write(m_setup.inboxPath(), *m_servers))
        return true;
    *error = tr("cannot write the policy inbox %1").arg(m_setup.inboxPath());
    return false;
}

void DemoHost::openUrl(const QUrl &url)
{
    m_openedUrls.append(url);
    if (m_window)
        m_window->sidePanel()->addHostEvent(
                tr("link opened: %1 (the demo shows it here instead of starting a browser)").arg(url.toString()));
}

void DemoHost::reset()
{
    // The inbox and the stored state are put back before loadMessages(), so that the reload starts
    // from them.
    SampleInbox::write(m_setup.inboxPath(), *m_servers);
    m_setup.resetState();
    m_service->loadMessages();
    m_window->sidePanel()->addHostEvent(tr("host: demo state reset; loadMessages() again"));
}
