/*
 * Gives the library a data location of this run's own, loads it and keeps the two interfaces its
 * exported functions return. The constructor redirects the location, so it has to run before any
 * path is asked for; the folder methods build on that redirected path. load() needs an existing
 * application and must succeed before start(), which uses the service pointer unchecked.
 */
#include "PolicyHost.h"

#include "TRVOperationMessage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QVariantMap>

namespace {

const QString kLibraryName = QStringLiteral("TRVOperationMessage");

// The library's folders below the data location, as its integration guide lays them out.
const QString kSharedTail = QStringLiteral("/Morvane/Veltro6/OperationMessage/");

} // namespace

PolicyHost::PolicyHost()
{
    QCoreApplication::setOrganizationName(QStringLiteral("TRVPolicy"));
    QCoreApplication::setApplicationName(QStringLiteral("trv-policy"));
#ifdef Q_OS_WIN
    // The data location cannot be moved there: a folder of this run's own, removed at the end.
    QCoreApplication::setOrganizationName(QStringLiteral("TRVPolicy-%1").arg(QCoreApplication::applicationPid()));
#else
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_scratch.path()));
#endif
}

PolicyHost::~PolicyHost()
{
#ifdef Q_OS_WIN
    // Stays empty when no folder was ever requested. The test matters because a QDir made from an
    // empty path is the current directory, which would then be deleted with its contents.
    if (!m_dataRoot.isEmpty())
        QDir(m_dataRoot).removeRecursively();
#endif
}

QString PolicyHost::sharedFolder()
{
    // The data location less its last component.
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // With XDG_DATA_HOME at /tmp/x, the location /tmp/x/TRVPolicy/trv-policy becomes
    // /tmp/x/TRVPolicy, and the library's tail is appended to that.
    m_dataRoot = location.left(location.lastIndexOf(QLatin1Char('/')));
    const QString shared = m_dataRoot + kSharedTail;
    QDir().mkpath(shared);
    return shared;
}

QString PolicyHost::userFolder(const QString &account)
{
    const QString user = sharedFolder() + QLatin1Char('/') + account + QLatin1Char('/');
    QDir().mkpath(user);
    return user;
}

bool PolicyHost::load(QString *error)
{
    // Beside this program (the build tree, Windows), then the folder the library is installed in.
    const QString here = QCoreApplication::applicationDirPath();
    const QStringList candidates{here + QLatin1Char('/') + kLibraryName,
                                 QDir::cleanPath(here + QStringLiteral("/" TRV_POLICY_LIBRARY_FOLDER "/") + kLibraryName)};
    QStringList failures;
    for (const QString &path : candidates) {
        // The major version becomes part of the file name where the platform has versioned
        // libraries, such as the .so suffix on Linux.
        m_library.setFileNameAndVersion(path, TRVOPERATIONMESSAGE_VERSION_MAJOR);
        if (m_library.load())
            break;
        // Kept per candidate, since the next attempt replaces errorString(); they are reported
        // only if no candidate loads.
        failures.append(m_library.errorString());
    }
    if (!m_library.isLoaded()) {
        *error = QStringLiteral("cannot load the library: ") + failures.join(QStringLiteral("; "));
        return false;
    }
    const auto serviceEntry =
            reinterpret_cast<TRVGetOperationMessageServiceFunction>(m_library.resolve("getOperationMessageService"));
    const auto controlEntry =
            reinterpret_cast<TRVGetOperationMessageControlFunction>(m_library.resolve("getOperationMessageControl"));
    const auto versionEntry =
            reinterpret_cast<TRVOperationMessageVersionFunction>(m_library.resolve("trvOperationMessageVersion"));
    // resolve() yields null for a symbol the library does not export, so an absent entry ends in
    // the error below instead of a call through null.
    m_service = serviceEntry ? serviceEntry() : nullptr;
    m_control = controlEntry ? controlEntry() : nullptr;
    if (!m_service || !m_control) {
        *error = QStringLiteral("the library %1 has no explanations (it needs version 1.1 or later)").arg(m_library.fileName());
        return false;
    }
    // The version entry is optional: without it the version is empty and loading still succeeds.
    m_version = versionEntry ? QString::fromLatin1(versionEntry()) : QString();
    return true;
}

void PolicyHost::start(const QString &account)
{
    m_service->setUserContext(QVariantMap{{QStringLiteral("Account"), account}});
}
