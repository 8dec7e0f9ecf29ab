#pragma once

#include <QtCore/QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QLockFile;
QT_END_NAMESPACE

/*!
 * A lock between processes on one store, held for one read-modify-write: two hosts of the
 * same user (or of two users on the device's shared files) then never lose each other's steps.
 * Take it, read the store again, change it, write it, let it go.
 *
 * It is the QLockFile "<store>.lock" beside the store, the very lock QSettings takes while it
 * writes a file, so that a QSettings writer of the same file (the host's component that fills
 * the inbox, an earlier version of this library) is kept out too. Therefore: never write the
 * store through QSettings while holding this lock; QSettings would wait for it for ever.
 *
 * A lock left by a process that died is taken over at once (same machine) or after StaleMs.
 * The lock is waited for at most WaitMs, and at most WaitAfterTimeoutMs while this process could
 * not have it the last time (a lock that another account keeps fresh holds each step that long,
 * not for seconds); a folder where no lock can be made (read-only) or a lock held longer lets the
 * step go on without it, said on the service category, since refusing the step would lose it
 * anyway. A link planted in the lock's place is removed,
 * never followed.
 */
class TRVStoreLock
{
public:
    static constexpr int StaleMs = 10000;
    //! The longest wait: enough for another host's step on a disk that is slow to flush.
    static constexpr int WaitMs = 5000;
    //! The wait for a lock that this process could not have within WaitMs before, until it gets it again.
    static constexpr int WaitAfterTimeoutMs = 200;

    //! Locks the store at \a storePath (no lock for an empty path).
    explicit TRVStoreLock(const QString &storePath);
    ~TRVStoreLock();
    TRVStoreLock(const TRVStoreLock &) = delete;
    TRVStoreLock &operator=(const TRVStoreLock &) = delete;

    //! Whether the lock is held (false: the step goes on unlocked).
    bool isLocked() const { return locked; }

    //! The lock file of a store.
    static QString lockPathOf(const QString &storePath);

private:
    std::unique_ptr<QLockFile> lock;
    bool locked = false;
};
