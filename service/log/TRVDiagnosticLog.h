#pragma once

#include "TRVLogClock.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

/*!
 * The diagnostic log "messageLog.txt" in the shared folder, written only with LogEnable: one
 * entry per line pair, bounded in size, with one earlier file kept beside it.
 */
class TRVDiagnosticLog
{
public:
    //! Size at which the log moves to its second file, "messageLog.txt.1" (which it replaces).
    static constexpr qint64 MaxBytes = qint64(4) * 1024 * 1024;

    //! The log of the shared folder \a shared (empty: none), opened only when \a enabled.
    TRVDiagnosticLog(bool enabled, const QString &shared);
    ~TRVDiagnosticLog();
    TRVDiagnosticLog(const TRVDiagnosticLog &) = delete;
    TRVDiagnosticLog &operator=(const TRVDiagnosticLog &) = delete;

    bool isEnabled() const { return enabled; }
    //! Whether entries are written: enabled, and the file could be opened.
    bool isOpen() const { return fileOpen; }
    QString path() const { return filePath; }

    void write(const QString &text);
    /*!
     * From here to endBatch(), write() gathers its entries and endBatch() writes them in
     * one write: the same bytes, and a rotation where the entries one by one would have made it
     * (the entries before it are written first). For a load, which logs every policy.
     */
    void beginBatch();
    void endBatch();
    //! The size bound (default MaxBytes).
    void setLimit(qint64 bytes) { limit = bytes; }
    //! Closes the file for good: nothing is written after it.
    void close();

private:
    void rotate();
    //! Writes \a entry at the end of the file as it is now, and flushes it.
    void append(const QByteArray &entry);

    const bool enabled;
    bool fileOpen = false;
    QFile *file = nullptr;
    QString filePath; //!< opened without a name (see TRVStoreFile::openForAppend), so kept here
    qint64 limit = MaxBytes;
    struct Batch
    {
        bool open = false;
        QByteArray pending; //!< entries not yet written
        qint64 size = 0;    //!< of the file as stored, with the pending entries
        TRVLogClock clock;
    };
    Batch batch;
};
