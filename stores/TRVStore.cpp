/*
 * Holds one INI store as a map in memory between a whole read and a whole write. The constructor
 * takes the file's bytes from TRVStoreFile and parses them with TRVIniFormat; lookups and edits
 * then work on the map alone, and save() turns the map back into bytes for TRVStoreFile::write.
 * Keys passed in go through mapped() first, so the different spellings of a key meet at one entry.
 * Whether save() writes at all hangs on two flags: changed, set by edits, and readable, cleared
 * when the constructor's read fails.
 */
#include "TRVStore.h"

#include "TRVIniFormat.h"
#include "TRVLogging.h"

#include <QtCore/QBuffer>

TRVStore::TRVStore(const QString &path)
    : filePath(path)
{
    if (path.isEmpty())
        return;
    QByteArray data;
    switch (TRVStoreFile::read(path, MaxBytes, data, &error)) {
    case TRVStoreFile::Read::Absent:
        return;
    case TRVStoreFile::Read::Failed:
        readable = false;
        qCWarning(lcService).noquote() << "store" << path << "cannot be read:" << error
                                       << "- read as empty and not written over";
        return;
    case TRVStoreFile::Read::Ok:
        break;
    }
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    TRVIniFormat::read(buffer, entries);
#ifdef Q_OS_WIN
    // As Qt's INI format on Windows: of keys that differ only in case, the last one read counts.
    QSettings::SettingsMap unique;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString lower = it.key().toLower();
        const auto known = folded.constFind(lower);
        if (known != folded.constEnd()) {
            // The first spelling stays as the key and takes the later value: "Color"=1 followed by
            // "color"=2 ends as "Color"=2, and folded leads both spellings there.
            unique.insert(known.value(), it.value());
        } else {
            folded.insert(lower, it.key());
            unique.insert(it.key(), it.value());
        }
    }
    entries.swap(unique);
#endif
}

QString TRVStore::mapped(const QString &key) const
{
    const QString normal = TRVIniFormat::normalizedKey(key);
#ifdef Q_OS_WIN
    // A key not seen yet falls back to its own normalized spelling, which setValue then records as
    // the one to keep.
    return folded.value(normal.toLower(), normal);
#else
    return normal;
#endif
}

bool TRVStore::contains(const QString &key) const
{
    return entries.contains(mapped(key));
}

QVariant TRVStore::value(const QString &key, const QVariant &defaultValue) const
{
    return entries.value(mapped(key), defaultValue);
}

void TRVStore::setValue(const QString &key, const QVariant &value)
{
    const QString at = mapped(key);
    // A key made of slashes alone normalizes to nothing and is dropped.
    if (at.isEmpty())
        return;
    const auto it = entries.constFind(at);
    // The type is compared too, because QVariant can call values of different types equal, such as
    // the int 1 and the double 1.0.
    if (it != entries.constEnd() && it.value() == value && it.value().userType() == value.userType())
        return;
#ifdef Q_OS_WIN
    folded.insert(at.toLower(), at);
#endif
    entries.insert(at, value);
    touched.insert(at);
    changed = true;
}

void TRVStore::remove(const QString &key)
{
    const QString at = mapped(key);
    if (entries.remove(at) == 0)
        return;
#ifdef Q_OS_WIN
    folded.remove(at.toLower());
#endif
    // A removed key leaves changedKeys(), but changed is still set, so the next save writes the
    // file without it.
    touched.remove(at);
    changed = true;
}

QByteArray TRVStore::serialize(const QSettings::SettingsMap &map)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    TRVIniFormat::write(buffer, map);
    return data;
}

bool TRVStore::save(bool warn)
{
    // Without changes nothing is written, so this is a success even for a store with no path or an
    // unreadable file.
    if (!changed)
        return true;
    // Set before the early returns, so that lastFailure() gives Other for both refusals below.
    failure = TRVStoreFile::Failure::Other;
    if (filePath.isEmpty()) {
        error = QStringLiteral("no folder");
        return false;
    }
    if (!readable) {
        // What it holds is unknown: a store written now would lose it.
        error = QStringLiteral("the file on disk could not be read, so it is not written over");
        if (warn)
            qCWarning(lcService).noquote() << "store" << filePath << "not written:" << error;
        return false;
    }
    failure = TRVStoreFile::write(filePath, serialize(entries), &error);
    if (failure != TRVStoreFile::Failure::None) {
        if (warn)
            qCWarning(lcService).noquote()
                    << "store" << filePath << "not written:" << error << "- the previous file is kept";
        return false;
    }
    // Reset only once the write has succeeded; after a failure changed and touched still describe
    // everything that is not on disk.
    error.clear();
    changed = false;
    touched.clear();
    return true;
}
