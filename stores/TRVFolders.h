#pragma once

#include <QtCore/QString>

/*!
 * Where the stores lie: the shared folder below the writable data location, and the user
 * folder of the account the host named (empty until it names a valid one). The library
 * creates neither.
 */
class TRVFolders
{
public:
    //! The shared folder that belongs to a writable data location, or empty.
    static QString sharedFolderOf(const QString &dataLocation);
    //! The user folder that belongs to a writable data location and an account, or empty.
    static QString userFolderOf(const QString &dataLocation, const QString &account);
    //! The writable data location now.
    static QString dataLocation();

    //! The shared folder of the writable data location now.
    QString shared() const { return sharedFolderOf(dataLocation()); }
    //! The user folder, or empty.
    const QString &user() const { return userFolder; }
    void setUser(const QString &folder) { userFolder = folder; }
    //! Whether a user folder is set; without one \a operation does nothing, and says so.
    bool hasUser(const char *operation) const;
    //! Whether \a folder (the user folder, or the shared one) has no link from the shared folder down.
    bool isSafe(const QString &folder) const;

private:
    QString userFolder;
};
