#pragma once

#include <QtCore/QString>

class DemoServers;

/*!
 * Prepares what a real installation has in place before the host starts: the
 * library's configuration file beside the executable, the shared and user
 * folders (the library creates no folders), and an application folder with
 * two App.desc files whose versions the read receipts carry.
 */
class DemoSetup
{
public:
    //! \a dataRoot is the demo's scratch folder; it is emptied first.
    DemoSetup(const QString &dataRoot, const QString &account);

    //! Points the writable data location into the scratch folder (where the platform allows) and creates the folders.
    bool prepareFolders();
    //! Writes Config/OperationServerConfig.ini beside the executable; must run before the library loads.
    bool writeConfig(const DemoServers &servers) const;

    QString dataRoot() const { return m_dataRoot; }
    QString sharedFolder() const { return m_sharedFolder; }
    QString userFolder() const { return m_userFolder; }
    QString applicationFolder() const { return m_dataRoot + QStringLiteral("/APP/"); }
    QString logPath() const { return m_sharedFolder + QStringLiteral("messageLog.txt"); }
    QString inboxPath() const { return m_userFolder + QStringLiteral("operationMessage_VKSMSG.ini"); }
    QString countersPath() const { return m_userFolder + QStringLiteral("operationMessage.ini"); }
    QString broadcastPath() const { return m_sharedFolder + QStringLiteral("deviceMessage.ini"); }
    static QString configPath();

    //! The folders the library derives from a writable data location and an account.
    static QString sharedFolderOf(const QString &dataLocation);
    static QString userFolderOf(const QString &dataLocation, const QString &account);

    //! Empties the counters and the broadcast list, so that every message can show again.
    void resetState() const;

private:
    QString m_dataRoot;
    QString m_account;
    QString m_sharedFolder;
    QString m_userFolder;
};
