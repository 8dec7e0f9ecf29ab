/*
 * Finds the web plugin near the library, checks it and loads it once for the process. A request
 * for the factory runs one chain: sandbox rule, candidate paths, plugin metadata, root object,
 * then interface and version. The first failure gives a reason text and caches no factory, so the
 * next request runs the chain again. Success is kept in one process-wide state, which the loaded
 * check and the warm-up lookup read without loading anything. A folder override has to be set
 * before the first successful load to affect which module is used.
 */
#include "TRVWebPopupModule.h"

#include "ITRVEngineWarmUp.h"
#include "ITRVWebPopupFactory.h"
#include "TRVLibraryLocation.h"
#include "TRVLogging.h"
#include "TRVModulePin.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QPluginLoader>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString kModuleFile = QStringLiteral(TRV_WEB_MODULE_FILE);
const QString kModuleFolder = QStringLiteral(TRV_WEB_MODULE_FOLDER);
const QString kLibraryVersion = QStringLiteral(TRV_LIBRARY_VERSION);

struct ModuleState
{
    // Kept for the whole process: the module is never unloaded, as popups of it may be open.
    QPluginLoader *loader = nullptr;
    // Set only after loader, so a non-null factory means that loader is valid too; engineWarmUp()
    // relies on this.
    ITRVWebPopupFactory *factory = nullptr;
    QString libraryFolder;
    QString reported;
};

ModuleState &state()
{
    static ModuleState s;
    return s;
}

ITRVWebPopupFactory *loadModule(QString &problem)
{
    // Not loaded at all: QtWebEngine would end the host at its first page.
    problem = TRVWebPopupModule::sandboxProblem();
    if (!problem.isEmpty())
        return nullptr;
    const QStringList paths = TRVWebPopupModule::candidatePaths();
    if (paths.isEmpty()) {
        problem = QStringLiteral("the folder of the library's own file is unknown");
        return nullptr;
    }
    QString path;
    // The first existing file is the only one tried: if it is refused below, the second candidate
    // is not looked at.
    for (const QString &candidate : paths) {
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        problem = QStringLiteral("no web module at %1").arg(paths.join(QLatin1String(" or ")));
        return nullptr;
    }

    // The metadata is read from the file without loading it, so a refused module runs no code.
    auto loader = std::make_unique<QPluginLoader>(path);
    const QJsonObject meta = loader->metaData();
    // A file that is no Qt plugin yields empty metadata, so its IID reads as an empty string and
    // is refused here as well.
    if (meta.value(QLatin1String("IID")).toString() != QLatin1String(ITRVWebPopupFactory_iid)) {
        problem = QStringLiteral("%1 is not a web module (%2)").arg(path, loader->errorString());
        return nullptr;
    }
    const QString version =
            meta.value(QLatin1String("MetaData")).toObject().value(QLatin1String("libraryVersion")).toString();
    if (version != kLibraryVersion) {
        problem = QStringLiteral("%1 belongs to version %2 of the library, not to %3: refused")
                          .arg(path, version.isEmpty() ? QStringLiteral("(none)") : version, kLibraryVersion);
        return nullptr;
    }
    // From here on the module's code runs: instance() loads the file and creates the root object,
    // and later calls return that same object.
    QObject *root = loader->instance();
    if (!root) {
        problem = QStringLiteral("%1 could not be loaded: %2").arg(path, loader->errorString());
        return nullptr;
    }
    auto *factory = qobject_cast<ITRVWebPopupFactory *>(root);
    // The metadata was only read from the file; this asks the running object itself for the
    // interface and the version.
    if (!factory || factory->moduleVersion() != kLibraryVersion) {
        problem = QStringLiteral("%1 does not answer as a web module of version %2").arg(path, kLibraryVersion);
        return nullptr;
    }

    qCDebug(lcPopups).noquote() << "web module loaded from" << path;
    // The module's popups call back into the library, and QtWebEngine never unloads: the
    // library stays loaded from here on.
    TRVModulePin::pin();
    // Loaded after the application object, QtWebEngine renders with a GL context of its own only
    // when the host asked for shared contexts before creating the application.
    if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts))
        qCWarning(lcPopups) << "Qt::AA_ShareOpenGLContexts was not set before the QApplication was created:"
                               " web popups may render blank or not at all";
    // Every check has passed, so ownership moves from the unique_ptr to the process-wide state. On
    // the returns above, the unique_ptr deletes the loader, which does not unload a module already
    // loaded by instance().
    ModuleState &s = state();
    s.loader = loader.release();
    return factory;
}

} // namespace

ITRVWebPopupFactory *TRVWebPopupModule::factory()
{
    ModuleState &s = state();
    // Once the module is loaded, neither the sandbox rule nor the files are checked again.
    if (s.factory)
        return s.factory;
    QString problem;
    s.factory = loadModule(problem);
    // Only the last reason is kept: the same failure at ten calls logs one line, while a different
    // reason is logged and takes its place.
    if (!s.factory && problem != s.reported) {
        s.reported = problem;
        qCInfo(lcDisplay).noquote() << "web messages wait until the web module can be loaded:" << problem;
    }
    return s.factory;
}

bool TRVWebPopupModule::isLoaded()
{
    return state().factory != nullptr;
}

ITRVEngineWarmUp *TRVWebPopupModule::engineWarmUp()
{
    const ModuleState &s = state();
    return s.factory ? qobject_cast<ITRVEngineWarmUp *>(s.loader->instance()) : nullptr;
}

// With the library in /opt/app/lib, the module file is looked for directly in that folder first,
// then in its module subfolder. An empty list means that the folder is unknown: loadModule()
// reports it and isInstalled() answers false.
QStringList TRVWebPopupModule::candidatePaths()
{
    const QString folder = state().libraryFolder.isEmpty() ? TRVLibraryLocation::folder() : state().libraryFolder;
    if (folder.isEmpty())
        return {};
    return {folder + QLatin1Char('/') + kModuleFile,
            folder + QLatin1Char('/') + kModuleFolder + QLatin1Char('/') + kModuleFile};
}

bool TRVWebPopupModule::isInstalled()
{
    const QStringList paths = candidatePaths();
    for (const QString &path : paths) {
        if (QFileInfo(path).isFile())
            return true;
    }
    return false;
}

QString TRVWebPopupModule::sandboxProblem()
{
#ifdef Q_OS_UNIX
    const bool asRoot = geteuid() == 0;
#else
    const bool asRoot = false;
#endif
    if (!asRoot)
        return QString();
    // A service may come before the application object, which holds the arguments.
    const QStringList arguments = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    // For the first variable only its presence is tested, not its value.
    return sandboxProblem(asRoot, qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"), arguments,
                          qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
}

QString TRVWebPopupModule::sandboxProblem(bool asRoot, bool disableSandboxSet, const QStringList &arguments,
                                          const QByteArray &chromiumFlags)
{
    const QString noSandbox = QStringLiteral("--no-sandbox");
    // The flag has to be a whole entry: "--disable-gpu --no-sandbox" splits into two, and the
    // second matches, while "--no-sandbox=1" would not. Repeated spaces leave no empty entries.
    if (!asRoot || disableSandboxSet || arguments.contains(noSandbox)
        || QString::fromLocal8Bit(chromiumFlags).split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(noSandbox))
        return QString();
    return QStringLiteral("the host runs as root: QtWebEngine's sandbox refuses to start there and ends the whole"
                          " process at the first web popup; set QTWEBENGINE_DISABLE_SANDBOX=1 before the"
                          " QApplication is created (or run the host as a user). Web messages wait until then");
}

QString TRVWebPopupModule::fileName()
{
    return kModuleFile;
}

QString TRVWebPopupModule::installedFolderName()
{
    return kModuleFolder;
}

void TRVWebPopupModule::setLibraryFolder(const QString &folder)
{
    state().libraryFolder = folder;
}

void TRVWebPopupModule::allowPageAccessibility()
{
#ifdef Q_OS_LINUX
    const char variable[] = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";
    // A value already in the environment is left as it is, whatever it says.
    if (qEnvironmentVariableIsSet(variable))
        return;
    if (isLoaded())
        qCDebug(lcPopups) << "web page accessibility asked for after QtWebEngine may have started: it may not apply";
    qputenv(variable, "1");
#endif
}
