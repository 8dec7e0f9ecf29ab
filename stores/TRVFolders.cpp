#include "TRVFolders.h"

#include "TRVLogging.h"
#include "TRVStoreFile.h"

#include <QtCore/QStandardPaths>

namespace {

const QString kSharedTail = QStringLiteral("/Morvane/Veltro6/OperationMessage/");

// The shared folder of a writable data folder: the folder less its last
// component, then the shared tail. Empty when the folder has no "/".
QString sharedOf(const QString &location)
{
    const int slash = location.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : location.left(slash) + kSharedTail;
}

} // namespace

QString TRVFolders::dataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString TRVFolders::sharedFolderOf(const QString &dataLocation)
{
    return sharedOf(dataLocation);
}

QString TRVFolders::userFolderOf(const QString &dataLocation, const QString &account)
{
    const QString shared = sharedOf(dataLocation);
    if (shared.isEmpty())
        return QString();
    // The doubled "/" after the shared tail is how existing installations name the folder.
    if (account.isEmpty())
        return shared + QStringLiteral("/local/user/");
    return shared + QLatin1Char('/') + account + QLatin1Char('/');
}

bool TRVFolders::hasUser(const char *operation) const
{
    if (!userFolder.isEmpty())
        return true;
    // Every file name alone would be a path in the process's working directory.
    qCWarning(lcService) << operation << "does nothing: no user folder (setUserContext not called yet, or no writable data location)";
    return false;
}

bool TRVFolders::isSafe(const QString &folder) const
{
    return !folder.isEmpty() && TRVStoreFile::isSafeFolder(shared(), folder);
}
