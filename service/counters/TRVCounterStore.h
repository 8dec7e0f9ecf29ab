#pragma once

#include "TRVStore.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

/*!
 * The display counters of one user folder ("operationMessage.ini"), kept in memory between
 * operations so that a counting match costs neither a read nor a write of the whole file.
 *
 * - entries() is the file as last read, read again only when its stamp (size, times, file id)
 *   changed, with this process's counting steps laid over it.
 * - A counting step (a match that does not show yet) only changes entries(); noteSteps() has it
 *   written within FlushBoundMs, together with every step made meanwhile, and at the latest when
 *   this object goes (service destruction, library unload, the application's aboutToQuit).
 * - A write is a merge under the store's TRVStoreLock: the file is read again and each entry
 *   this process stepped gets its own steps added to what is there now, so that two hosts on
 *   one folder never lose each other's steps. A counter never moves back, never past one step
 *   short of its limit (the next match shows the message), and an entry closed or removed by
 *   another process stays so.
 * - What decides whether a message may show (a closed counter, an entry created at load) is
 *   written at once by its caller, under the lock: lockedRead(), change, save().
 * - A write that fails (full disk, read-only folder) keeps the steps in memory and is tried again
 *   every FlushBoundMs; the service category says so once, and once more when it works again.
 *
 * A crash costs at most the steps of the last FlushBoundMs. The layout on disk is the store's own.
 */
class TRVCounterStore : public QObject
{
    Q_OBJECT

public:
    //! The longest a counting step waits in memory before it is written.
    static constexpr int FlushBoundMs = 1000;

    //! The counters at \a path, read at the first use.
    explicit TRVCounterStore(const QString &path, QObject *parent = nullptr);
    //! Writes the steps still in memory.
    ~TRVCounterStore() override;

    QString path() const { return filePath; }

    /*!
     * The counters as this process knows them, without the lock: the file, read again only when
     * it changed, and the steps not written yet. Steps made on it are written once noteSteps() is
     * called; nothing else may change it.
     */
    TRVStore &entries();
    //! After a choice on entries(): its steps are written within FlushBoundMs.
    void noteSteps();

    /*!
     * With the store's lock held by the caller: the file read now, with the steps not written yet
     * laid over it. The caller changes it and hands it to save() under the same lock.
     */
    TRVStore lockedRead();
    //! Saves \a store from lockedRead(); on failure, what it holds is kept in memory and tried again.
    bool save(TRVStore &store);

    //! Writes the steps still in memory now, under the lock; true when nothing is left unwritten.
    bool flush();
    //! Whether steps (or entries whose write failed) wait in memory.
    bool hasPending() const { return current.isChanged(); }

private:
    //! What tells one version of the file from another without reading it.
    struct Stamp
    {
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        quint64 file = 0;
        bool operator==(const Stamp &other) const
        {
            return size == other.size && modified == other.modified && changed == other.changed && file == other.file;
        }
        bool operator!=(const Stamp &other) const { return !(*this == other); }
    };
    Stamp stampNow() const;
    //! Reads the file again when its stamp changed, with the steps laid over it; false when it cannot be read.
    bool refresh();
    //! \a fresh with the steps of current over base, and current's other changes, laid over it.
    TRVStore merged(const TRVStore &fresh) const;
    //! After a write of \a written: what this object now holds.
    void settle(const TRVStore &written, bool ok, const QString &error);

    QString filePath;
    QByteArray nativePath;
    TRVStore base;              //!< the file as last read or written
    TRVStore current;           //!< base with this process's changes; its changedKeys() are those not written
    QString readError;          //!< why the file could not be read, the last time
    bool lockedReadable = true; //!< whether lockedRead() could read the file
    Stamp stamp;
    bool loaded = false;
    bool failing = false;
    QTimer flushTimer;
};
