#pragma once

#include <QtCore/QSettings>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

/*!
 * The INI layout of the library's stores, the same from the Qt 5 and the Qt 6 build.
 *
 * Hosts of either build share the stores of one machine, and the layout is the one Qt 5
 * has always written without a codec: keys percent-encoded ("%U4E2D"), and every character
 * of a value outside printable ASCII as a "\x4e2d" escape. Qt 5 reads raw bytes of a value
 * as Latin-1, so the raw UTF-8 that Qt 6's own INI format writes would come back garbled
 * to a Qt 5 host. The Qt 6 build therefore opens the stores with a format of its own that
 * writes Qt 5's layout byte for byte and reads everything either major writes (escapes,
 * percent-encoded keys, raw UTF-8); the Qt 5 build keeps Qt's INI format as it was.
 * Values of Qt's data stream ("@Variant(...)", which no store holds) are not decoded: they
 * read as an opaque value that a rewrite puts back unchanged.
 */
class TRVIniFormat
{
public:
    //! The format to open every store with.
    static QSettings::Format format();

    //! Reads an INI file as both majors do; a line that makes no sense is skipped.
    static bool read(QIODevice &device, QSettings::SettingsMap &map);
    //! Writes \a map as Qt 5 writes an INI file without a codec.
    static bool write(QIODevice &device, const QSettings::SettingsMap &map);

    //! The text of one value as it stands after "key=".
    static QByteArray escapedValue(const QVariant &value);
    //! One key (or section name) as it stands in the file.
    static QByteArray escapedKey(const QString &key);
    //! A key as QSettings keeps it: no leading, trailing or doubled "/".
    static QString normalizedKey(const QString &key);
};
