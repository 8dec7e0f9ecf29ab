#pragma once

#include "TRVStoreFile.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

/*!
 * One of the library's INI stores, read whole into memory and written whole through
 * TRVStoreFile, in the layout of TRVIniFormat: keys and values as QSettings has them, but
 *
 * - a link at the store's place reads as an empty store and is replaced when written;
 * - a write lands whole, checked before it replaces the file, or leaves the previous file
 *   (QSettings can write a cut file on a full disk and still report no error);
 * - a store that is there but cannot be read is never written over, so no write loses its
 *   entries;
 * - a failed write is a warning on the service category that names the file and the cause.
 *
 * A read-modify-write between processes takes the store's TRVStoreLock first and reads the
 * store under it. Keys compare without regard to case on Windows, as Qt's INI format does there.
 */
class TRVStore
{
public:
    //! No store of the library comes near this; a larger file is not read.
    static constexpr qint64 MaxBytes = qint64(64) * 1024 * 1024;

    //! Reads the store at \a path (an empty path is an empty store that is never written).
    explicit TRVStore(const QString &path);

    QString path() const { return filePath; }
    //! False when the file is there but could not be read: then it is never written over.
    bool isReadable() const { return readable; }
    //! Why the file could not be read or written, for a caller's own words.
    QString errorString() const { return error; }
    //! How the last save failed.
    TRVStoreFile::Failure lastFailure() const { return failure; }

    QStringList allKeys() const { return entries.keys(); }
    bool contains(const QString &key) const;
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool isChanged() const { return changed; }
    //! Makes the entries this object's own (a copy shares them), so that its next change costs no copy.
    void detach() { entries.detach(); }
    //! The keys set since the store was read or last saved.
    QStringList changedKeys() const { return touched.values(); }

    /*!
     * Writes the store if it changed. True when the file now holds what this object holds.
     * On failure the previous file stays, this object keeps its changes (a later save may
     * land them), and the service category says why (unless \a warn is false: the caller says it).
     */
    bool save(bool warn = true);

    //! The bytes this store writes for \a map: Qt 5's INI layout.
    static QByteArray serialize(const QSettings::SettingsMap &map);

private:
    //! The key as it is in the map: the same on POSIX, the first spelling under any case on Windows.
    QString mapped(const QString &key) const;

    QString filePath;
    QSettings::SettingsMap entries;
#ifdef Q_OS_WIN
    QHash<QString, QString> folded; //!< lower-case key -> key in entries
#endif
    QSet<QString> touched;
    QString error;
    TRVStoreFile::Failure failure = TRVStoreFile::Failure::None;
    bool readable = true;
    bool changed = false;
};
