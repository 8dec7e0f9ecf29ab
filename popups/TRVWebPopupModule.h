#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class ITRVEngineWarmUp;
class ITRVWebPopupFactory;

/*!
 * Loads the web module, the plugin that holds everything needing QtWebEngine,
 * when a load finds a web message that may show (TRVWebWarmUp, in idle time) or at
 * the first web message due, and keeps it for the process.
 *
 * The module is looked for by full path only: beside the library and in the
 * library's subfolder "trvoperationmessage<major>", the folder the library's own file
 * lies in as the system reports it; never in the working directory or on a
 * search path, so a planted file is never loaded. A module built for another
 * version of the library is refused from its plugin metadata, before any of its
 * code runs. A module that cannot be loaded is tried again at the next call; the
 * display category says why, once for each reason.
 */
class TRVWebPopupModule
{
public:
    //! The module's factory, loading the module when it is not loaded yet; nullptr while it cannot load.
    static ITRVWebPopupFactory *factory();
    //! Whether the module is loaded; tries nothing.
    static bool isLoaded();
    //! The loaded module's warm-up steps; nullptr while it is not loaded. Loads nothing.
    static ITRVEngineWarmUp *engineWarmUp();
    //! The files looked at, in order.
    static QStringList candidatePaths();
    //! The module's file name on this platform.
    static QString fileName();
    //! The library's subfolder the module is installed in, "trvoperationmessage<major>".
    static QString installedFolderName();

    //! Whether a module file lies where factory() looks; loads nothing.
    static bool isInstalled();

    /*!
     * Why QtWebEngine would end the whole process at the first web popup, or empty: as root,
     * Chromium's sandbox refuses to start unless QTWEBENGINE_DISABLE_SANDBOX is set or
     * "--no-sandbox" is among the application's arguments or QTWEBENGINE_CHROMIUM_FLAGS.
     * factory() loads no module while this is not empty.
     */
    static QString sandboxProblem();
    //! The same rule on given facts.
    static QString sandboxProblem(bool asRoot, bool disableSandboxSet, const QStringList &arguments,
                                  const QByteArray &chromiumFlags);
    /*!
     * Lets QtWebEngine show message pages to screen readers on Linux, where it does not unless
     * QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY is set when QtWebEngine starts: sets it, unless the
     * environment has it already. From then on a page's content reaches a screen reader whenever
     * Qt's accessibility is active, also when that begins after the popup opened. Has no effect
     * once QtWebEngine has started in the process (the host's own web views, an earlier popup).
     */
    static void allowPageAccessibility();

    //! For the library's tests and tools: the folder taken as the library's own (empty: the real one).
    static void setLibraryFolder(const QString &folder);
};
