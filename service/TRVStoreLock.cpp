#include "TRVStoreLock.h"

#include "TRVLogging.h"
#include "TRVStoreFile.h"

#include <QtCore/QLockFile>

TRVStoreLock::TRVStoreLock(const QString &storePath)
{
    if (storePath.isEmpty())
        return;
    const QString path = lockPathOf(storePath);
    // QLockFile reads an existing lock file to judge it stale: a planted link would be read through.
    if (TRVStoreFile::isLink(path)) {
        TRVStoreFile::reportLink(path);
        TRVStoreFile::remove(path);
    }
    lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(StaleMs);
    locked = lock->tryLock(WaitMs);
    if (locked)
        return;
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        qCWarning(lcService).noquote() << "store" << storePath << "still locked by another process after" << WaitMs
                                       << "ms: changed without the lock";
        break;
    case QLockFile::PermissionError:
        // A read-only folder: the write that follows fails and says so itself.
        qCDebug(lcService).noquote() << "store" << storePath << "cannot be locked (no lock file can be made there)";
        break;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        qCWarning(lcService).noquote() << "store" << storePath << "cannot be locked: changed without the lock";
        break;
    }
}

TRVStoreLock::~TRVStoreLock()
{
    if (locked)
        lock->unlock();
}

QString TRVStoreLock::lockPathOf(const QString &storePath)
{
    return storePath + QStringLiteral(".lock");
}
