#pragma once

#include <QtCore/QString>

/*!
 * The rule for the names of downloaded message files, which lie flat in the
 * user folder beside the library's own files.
 *
 * A message file's name comes from whoever publishes the message, so it must
 * never name, alias, lock or shadow a file of the library, on Linux or on
 * Windows: not a store (TRVStoreFiles), not the lock, temporary or rotated files
 * that QSettings, QLockFile and QSaveFile make beside one, under no letter case,
 * trailing dot or space, stream suffix, 8.3 short name or device name. Names that
 * servers use (letters of any script, digits, spaces, dashes, most punctuation)
 * are accepted.
 *
 * Pure functions: no file is looked at.
 */
class TRVMessageFileName
{
public:
    enum Verdict {
        Acceptable,
        Empty,
        TooLong,           //!< more than MaxUtf8Bytes bytes in UTF-8
        NotPlain,          //!< a path separator, a leading dot, or a trailing dot or space
        ReservedCharacter, //!< a control character, a broken surrogate pair, or one of < > : " | ? *
        DeviceName,        //!< a Windows device (CON, NUL, COM1, LPT1, ...), with or without extension
        ShortNameAlias,    //!< "~" and a digit, the form of Windows' 8.3 short names
        LibraryFile,       //!< a file of the library, or a settings, lock or temporary file of any store
    };

    //! Room for the ".XXXXXX" QSaveFile adds, within the 255 of common file systems.
    static constexpr int MaxUtf8Bytes = 240;

    //! The local name of a message file: the last segment of the address's path, without query or fragment.
    static QString fromAddress(const QString &address);
    static Verdict check(const QString &name);
    static bool isAcceptable(const QString &name) { return check(name) == Acceptable; }
    //! A short text for logs and the author's preview.
    static QString describe(Verdict verdict);
};
