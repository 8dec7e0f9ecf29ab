#include "TRVCounterStore.h"

#include "TRVLogging.h"
#include "TRVPolicyRules.h"
#include "TRVStoreLock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#ifdef Q_OS_WIN
#include <QtCore/QDir>
#include <qt_windows.h>
#else
#include <sys/stat.h>
#endif

namespace {
// The counter's place in an entry: end, limit, counter, file name.
constexpr int kCounterItem = 2;
} // namespace

TRVCounterStore::TRVCounterStore(const QString &path, QObject *parent)
    : QObject(parent)
    , filePath(path)
    , nativePath(QFile::encodeName(path))
    , base(QString())
    , current(QString())
{
    flushTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, &TRVCounterStore::flush);
    // A host that quits through its event loop has its steps written before its windows go.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TRVCounterStore::flush);
}

TRVCounterStore::~TRVCounterStore()
{
    if (hasPending() && !flush())
        qCWarning(lcService).noquote() << "counter store" << filePath
                                       << "- counting steps lost at exit:" << current.changedKeys().size()
                                       << "entries could not be written";
}

TRVCounterStore::Stamp TRVCounterStore::stampNow() const
{
    Stamp now;
#ifdef Q_OS_WIN
    WIN32_FILE_ATTRIBUTE_DATA data;
    const std::wstring native = QDir::toNativeSeparators(filePath).toStdWString();
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data))
        return now;
    now.size = (qint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    now.modified = (qint64(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // Every write of the store is a new file renamed into place, with a creation time of its own.
    now.changed = (qint64(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
#else
    // lstat: a link in the store's place is a version of its own, which the store reads as empty.
    struct stat info;
    if (::lstat(nativePath.constData(), &info) != 0)
        return now;
    now.size = qint64(info.st_size);
#if defined(Q_OS_DARWIN)
    now.modified = qint64(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
    now.changed = qint64(info.st_ctimespec.tv_sec) * 1000000000 + info.st_ctimespec.tv_nsec;
#else
    now.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    now.changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
#endif
    // Every write of the store is a new file renamed into place.
    now.file = quint64(info.st_ino) ^ (quint64(info.st_dev) << 40);
#endif
    return now;
}

bool TRVCounterStore::refresh()
{
    const Stamp now = stampNow();
    if (loaded && now == stamp)
        return true;
    // Without the lock: every writer renames a whole file into place, so this reads one version.
    const TRVStore fresh(filePath);
    if (!fresh.isReadable()) {
        // What it holds is unknown: the steps wait, on what was known before, and it is read again.
        readError = fresh.errorString();
        return false;
    }
    current = merged(fresh);
    current.detach();
    base = fresh;
    stamp = now;
    loaded = true;
    return true;
}

TRVStore &TRVCounterStore::entries()
{
    if (!refresh())
        qCDebug(lcService).noquote() << "counter store" << filePath << "not read again:" << readError;
    return current;
}

void TRVCounterStore::noteSteps()
{
    if (current.isChanged() && !flushTimer.isActive())
        flushTimer.start(FlushBoundMs);
}

TRVStore TRVCounterStore::lockedRead()
{
    // Under the lock nobody writes: a file with the stamp of the last read is that very version.
    lockedReadable = refresh();
    // A store that cannot be read is never written over: TRVStore refuses it and says why.
    return lockedReadable ? current : TRVStore(filePath);
}

bool TRVCounterStore::save(TRVStore &store)
{
    if (!lockedReadable) {
        store.save();
        return false;
    }
    const bool ok = store.save();
    settle(store, ok, store.errorString());
    return ok;
}

bool TRVCounterStore::flush()
{
    flushTimer.stop();
    if (!current.isChanged())
        return true;
    const TRVStoreLock lock(filePath);
    if (!refresh()) {
        settle(current, false, readError);
        return false;
    }
    TRVStore out = current;
    // The first failure is said here; TRVStore would say every retry.
    const bool ok = out.save(false);
    settle(out, ok, out.errorString());
    return ok;
}

void TRVCounterStore::settle(const TRVStore &written, bool ok, const QString &error)
{
    current = written;
    // Copied here, in the write, rather than by the next counting step.
    current.detach();
    if (ok) {
        base = written;
        stamp = stampNow();
        if (failing)
            qCInfo(lcService).noquote() << "counter store" << filePath << "written again";
        failing = false;
        return;
    }
    // base stays the file as last read: what is on disk.
    if (!failing)
        qCWarning(lcService).noquote() << "counter store" << filePath << "not written:" << error << "-"
                                       << current.changedKeys().size() << "entries kept in memory and tried again every"
                                       << FlushBoundMs
                                       << "ms; a closed counter among them may show its message again after a restart";
    failing = true;
    flushTimer.start(FlushBoundMs);
}

TRVStore TRVCounterStore::merged(const TRVStore &fresh) const
{
    TRVStore out = fresh;
    const QStringList changed = current.changedKeys();
    for (const QString &id : changed) {
        const QVariant mine = current.value(id);
        int limit = 0;
        int counter = 0;
        if (!TRVPolicyRules::readCounter(mine, limit, counter))
            continue;
        const bool known = base.contains(id);
        if (!fresh.contains(id)) {
            // Made here and not written yet; one that was there went with another host's load.
            if (!known)
                out.setValue(id, mine);
            continue;
        }
        int theirLimit = 0;
        int theirs = 0;
        // A malformed entry counts as closed, a closed one stays closed.
        if (!TRVPolicyRules::readCounter(fresh.value(id), theirLimit, theirs)
            || TRVPolicyRules::counterStep(theirLimit, theirs) == TRVPolicyRules::CounterStep::Closed)
            continue;
        // Shown here: the closed counter goes as it is.
        if (TRVPolicyRules::counterStep(limit, counter) == TRVPolicyRules::CounterStep::Closed) {
            out.setValue(id, mine);
            continue;
        }
        int baseLimit = 0;
        int was = -1;
        if (known && !TRVPolicyRules::readCounter(base.value(id), baseLimit, was))
            was = -1;
        const qint64 steps = qint64(counter) - was;
        if (steps <= 0)
            continue;
        // Both hosts' steps count, up to one short of the limit: the next match shows the message.
        const qint64 next = qMax<qint64>(theirs, qMin<qint64>(qint64(theirs) + steps, qint64(limit) - 1));
        QStringList entry = mine.toStringList();
        entry[kCounterItem] = QString::number(next);
        out.setValue(id, entry);
    }
    return out;
}
