/*
 * Builds the demo's folder tree and configuration file on disk and clears what earlier runs left
 * behind. The constructor only stores a cleaned absolute scratch path and the account;
 * prepareFolders() then derives the shared and user folders, which the path getters and
 * resetState() depend on. writeConfig() hands the library the servers' addresses and credentials,
 * along with the application folder that prepareFolders() fills. Failures come back as false and
 * leave whatever was already created in place.
 */
#include "DemoSetup.h"

#include "DemoServers.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>

DemoSetup::DemoSetup(const QString &dataRoot, const QString &account)
    : m_dataRoot(QDir::cleanPath(QDir(dataRoot).absolutePath()))
    , m_account(account)
{
}

QString DemoSetup::configPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Config/OperationServerConfig.ini");
}

// Replaces the last path segment with a fixed sub-path: for "/d/Org/App" the slash before "App" is
// the last one, so the result is "/d/Org" plus the suffix. An empty location, or one without a
// slash, gives an empty string, which callers treat as failure.
QString DemoSetup::sharedFolderOf(const QString &dataLocation)
{
    const int slash = dataLocation.lastIndexOf(QLatin1Char('/'));
    if (dataLocation.isEmpty() || slash < 0)
        return QString();
    return dataLocation.left(slash) + QStringLiteral("/Morvane/Veltro6/OperationMessage/");
}

// An empty account falls back to the "local/user" folder, any other account gets a folder of its
// own name, and an empty shared folder is passed on as empty.
QString DemoSetup::userFolderOf(const QString &dataLocation, const QString &account)
{
    const QString shared = sharedFolderOf(dataLocation);
    if (shared.isEmpty())
        return QString();
    if (account.isEmpty())
        return shared + QStringLiteral("/local/user/");
    return shared + QLatin1Char('/') + account + QLatin1Char('/');
}

bool DemoSetup::prepareFolders()
{
    // Start from a clean scratch folder, but only ever empty a folder the demo made itself.
    QDir root(m_dataRoot);
    // The marker proves that an earlier run made the folder. A non-empty folder without it is left
    // untouched and the preparation fails, so a mistyped path costs no files.
    const QString marker = m_dataRoot + QStringLiteral("/.trv-demo-data");
    if (root.exists() && !root.isEmpty()) {
        if (!QFile::exists(marker) || !root.removeRecursively())
            return false;
    }
    if (!QDir().mkpath(m_dataRoot))
        return false;
    // Created before anything else goes in, so that a run that stops halfway can still be emptied
    // by the next one.
    QFile(marker).open(QIODevice::WriteOnly);
#ifndef Q_OS_WIN
    // The library finds its folders below the writable data location; keep the demo's in the scratch folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataRoot + QStringLiteral("/xdg")));
#endif
    // Must come after the environment change above, because Qt reads XDG_DATA_HOME when it works
    // out the location.
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    m_sharedFolder = sharedFolderOf(location);
    m_userFolder = userFolderOf(location, m_account);
    if (m_sharedFolder.isEmpty() || !QDir().mkpath(m_sharedFolder) || !QDir().mkpath(m_userFolder))
        return false;
#ifdef Q_OS_WIN
    // On Windows the real location is used: start from a clean demo account.
    for (const QString &name : {QStringLiteral("operationMessage_VKSMSG.ini"), QStringLiteral("operationMessage.ini")})
        QFile::remove(m_userFolder + name);
#endif

    const struct
    {
        const char *folder;
        const char *version;
    } apps[] = {{"Estimator", "6.2.0"}, {"Quantities", "6.1.4"}};
    for (const auto &app : apps) {
        const QString folder = applicationFolder() + QLatin1String(app.folder);
        QDir().mkpath(folder);
        QFile desc(folder + QStringLiteral("/App.desc"));
        if (!desc.open(QIODevice::WriteOnly))
            return false;
        desc.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Application>\n  <Name>") + app.folder
                   + "</Name>\n  <Version>" + app.version + "</Version>\n</Application>\n");
    }
    return true;
}

bool DemoSetup::writeConfig(const DemoServers &servers) const
{
    const QString path = configPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSettings merges into an existing file, so keys of an earlier run would survive without
    // this.
    QFile::remove(path);
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("OperationServer"), servers.messageServer()->url());
        ini.setValue(QStringLiteral("OperationMessageServer"), servers.messageServer()->url());
        ini.setValue(QStringLiteral("PrecisePushServer"), servers.patternServer()->url(QStringLiteral("/pattern")));
        ini.setValue(QStringLiteral("PrecisePushLogServer"), servers.pushLogServer()->url(QStringLiteral("/pushlog")));
        ini.setValue(QStringLiteral("OAuth2TokenServer"), servers.tokenServer()->url(QStringLiteral("/oauth2/token")));
        ini.setValue(QStringLiteral("InspectorEnable"), false);
        ini.setValue(QStringLiteral("MessageDisable"), false);
        ini.setValue(QStringLiteral("LogEnable"), true);
        ini.setValue(QStringLiteral("OAuth2ClientId"), servers.clientId());
        ini.setValue(QStringLiteral("OAuth2ClientSecret"), servers.clientSecret());
        ini.setValue(QStringLiteral("ReadMessageAuthCode"), servers.readAuthCode());
        ini.setValue(QStringLiteral("ApplicationFolder"), applicationFolder());
        // A message never opens over a modal dialog of the demo (Help > About).
        ini.setValue(QStringLiteral("QuietDuringModal"), true);
        // Forces the write now, so that status() reports a failure of the disk and not just of the
        // values set so far.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    // The file holds credentials: readable by its owner only.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

void DemoSetup::resetState() const
{
    QFile::remove(countersPath());
    // The broadcast list is the device's: forget only the demo's own broadcasts.
    QSettings broadcasts(broadcastPath(), QSettings::IniFormat);
    // allKeys() returns a list of its own, so removing entries does not disturb the loop. The
    // remaining keys are kept.
    for (const QString &key : broadcasts.allKeys()) {
        if (key.startsWith(QLatin1String("hash-demo-")))
            broadcasts.remove(key);
    }
}
