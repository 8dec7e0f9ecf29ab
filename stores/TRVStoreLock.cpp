#include "TRVStoreLock.h"

#include "TRVLogging.h"
#include "TRVStoreFile.h"

#include <QtCore/QLockFile>
#include <QtCore/QSet>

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
    // Only the GUI thread takes store locks.
    static QSet<QString> timedOut;
    lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(StaleMs);
    const int wait = timedOut.contains(path) ? WaitAfterTimeoutMs : WaitMs;
    locked = lock->tryLock(wait);
    if (locked) {
        timedOut.remove(path);
        return;
    }
    if (lock->error() == QLockFile::LockFailedError)
        timedOut.insert(path);
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        qCWarning(lcService).noquote() << "store" << storePath << "still locked by another process after" << wait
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
