#include "TRVDiagnosticLog.h"

#include "TRVLogging.h"
#include "TRVStoreFile.h"
#include "TRVStoreFiles.h"

#include <QtCore/QFile>
#include <QtCore/QTime>

namespace {

const QString kRotatedLogSuffix = QStringLiteral(".1");

} // namespace

TRVDiagnosticLog::TRVDiagnosticLog(bool enabled, const QString &shared)
    : enabled(enabled)
    , filePath(shared + TRVStoreFiles::log())
{
    file = new QFile(filePath);
    // Opened only when it will be written: without LogEnable no empty log is made. Without
    // a shared folder the name alone would open a log in the working directory. The service
    // may come before anything made the shared folder: the log makes it rather than stay off.
    if (enabled && !shared.isEmpty() && TRVStoreFile::makePrivateFolder(shared) && TRVStoreFile::isSafeFolder(shared, shared))
        fileOpen = TRVStoreFile::openForAppend(*file, filePath, QIODevice::Text);
}

TRVDiagnosticLog::~TRVDiagnosticLog()
{
    close();
}

void TRVDiagnosticLog::close()
{
    if (file) {
        file->close();
        delete file;
        file = nullptr;
        fileOpen = false;
    }
}

namespace {

// The bound is on the file as stored: in text mode Windows stores each line end as two bytes.
#ifdef Q_OS_WIN
constexpr int kLineEndExtra = 1;
#else
constexpr int kLineEndExtra = 0;
#endif

// One entry's bytes, cut to \a limit, and its size as stored in the file.
QByteArray logEntry(const QString &time, const QString &text, qint64 limit, qint64 &stored)
{
    const QString line = time + QLatin1Char(' ') + text + QStringLiteral("\n\n");
    // Written as a zero-terminated string: a NUL inside the text ends the entry.
    QByteArray entry = line.toUtf8();
    const int nul = entry.indexOf('\0');
    if (nul >= 0)
        entry.truncate(nul);
    const qint64 tail = 2 * (1 + kLineEndExtra);
    stored = entry.size() + (kLineEndExtra ? kLineEndExtra * entry.count('\n') : 0);
    if (stored > limit) {
        // An entry larger than a whole file is cut, on a character's boundary, and still ends its entry.
        int cut = int(qBound<qint64>(0, limit - tail, entry.size()));
        qint64 lineEnds = entry.left(cut).count('\n');
        while (cut > 0 && cut + kLineEndExtra * lineEnds > limit - tail) {
            --cut;
            if (entry.at(cut) == '\n')
                --lineEnds;
        }
        while (cut > 0 && (uchar(entry.at(cut)) & 0xC0) == 0x80)
            --cut;
        entry = entry.left(cut) + QByteArrayLiteral("\n\n");
        stored = cut + kLineEndExtra * lineEnds + tail;
    }
    return entry;
}

} // namespace

void TRVDiagnosticLog::write(const QString &text)
{
    if (!enabled || !fileOpen)
        return;
    const QString time = batch.open ? batch.clock.text() : QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    qint64 stored = 0;
    const QByteArray entry = logEntry(time, text, limit, stored);
    const qint64 size = batch.open ? batch.size : file->size();
    if (size > 0 && size + stored > limit) {
        // What came before the bound goes into the file it fills.
        append(batch.pending);
        batch.pending.clear();
        rotate();
        if (!fileOpen)
            return;
        batch.size = file->size();
    }
    if (!batch.open) {
        append(entry);
        return;
    }
    batch.pending += entry;
    batch.size += stored;
}

void TRVDiagnosticLog::beginBatch()
{
    batch.pending.clear();
    batch.open = enabled && fileOpen;
    if (!batch.open)
        return;
    batch.size = file->size();
    batch.clock.start();
}

void TRVDiagnosticLog::endBatch()
{
    if (batch.open && fileOpen)
        append(batch.pending);
    batch.open = false;
    batch.pending.clear();
}

void TRVDiagnosticLog::append(const QByteArray &entry)
{
    if (entry.isEmpty())
        return;
    // Windows has no append mode of its own: Qt keeps a position, which another writer of the file
    // (a second host process, or one that cut it) leaves behind. The entry goes after what is there now.
    file->seek(file->size());
    file->write(entry);
    file->flush();
}

void TRVDiagnosticLog::rotate()
{
    // One earlier file is kept beside the current one, so the log never holds more than two bounds.
    const QString &path = filePath;
    const QString previous = path + kRotatedLogSuffix;
    file->close();
    // Whatever lies at either name is replaced, never written through.
    if (TRVStoreFile::isLink(previous))
        TRVStoreFile::reportLink(previous);
    TRVStoreFile::remove(previous);
    const bool moved = TRVStoreFile::rename(path, previous);
    fileOpen = moved && TRVStoreFile::openForAppend(*file, path, QIODevice::Text);
    if (!fileOpen)
        qCWarning(lcService).noquote() << "diagnostic log" << path << "reached" << limit
                                       << "bytes and could not move to" << previous << "- no more entries are written";
}
