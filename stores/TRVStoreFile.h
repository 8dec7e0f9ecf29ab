#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QString>

/*!
 * File access for the library's own folders (the shared folder and everything below it) that
 * never goes through a link: whoever can write into these folders (a second account on a shared
 * or roaming profile) could otherwise plant a symbolic link, or on Windows a junction or other
 * reparse point, and have the library read or overwrite the file it points at.
 *
 * - A link counts as absent for reading (read() answers Absent, isPlainFile() false).
 * - A write never opens the target: it goes into a new temporary file in the same folder
 *   (created exclusively, owner-only), is flushed to the disk, checked by its size and by reading
 *   it back, and only then renamed over the target, which replaces a link instead of following
 *   it. A write that fails anywhere leaves the previous file as it was.
 * - Folders the library creates are its user's alone (0700 on POSIX).
 *
 * Links in the path above the shared folder are the user's own and keep working.
 */
QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

class TRVStoreFile
{
public:
    enum class Read {
        Ok,
        Absent, //!< no file, a link, or something that is not a plain file
        Failed, //!< there, but it could not be read whole (or exceeds the bound)
    };
    enum class Failure {
        None,
        Name,  //!< the file system refuses the name, or a folder has it: trying again will not help
        Other, //!< no space, read-only, busy, an I/O error: may work later
    };

    //! Whether \a path is a symbolic link or (on Windows) any reparse point, dangling or not.
    static bool isLink(const QString &path);
    //! A plain file that is no link.
    static bool isPlainFile(const QString &path);
    //! A folder that is no link.
    static bool isPlainFolder(const QString &path);

    /*!
     * Whether \a folder may be used: \a shared and every folder from it down to \a folder
     * exist and none is a link. \a folder is \a shared or lies below it; a doubled "/" counts once.
     */
    static bool isSafeFolder(const QString &shared, const QString &folder);

    /*!
     * Reads \a path whole into \a data, at most \a maxBytes. \a error says why it failed.
     */
    static Read read(const QString &path, qint64 maxBytes, QByteArray &data, QString *error = nullptr);

    /*!
     * Replaces \a path with \a data as described above. Returns Failure::None once the new file
     * is in place; otherwise the old file (or link) is untouched and \a error names the cause.
     */
    static Failure write(const QString &path, const QByteArray &data, QString *error = nullptr);

    /*!
     * Opens \a file on \a path to append, creating it owner-only; never through a link: a link
     * in its place is removed and a new file made. False when no plain file could be opened.
     */
    static bool openForAppend(QFile &file, const QString &path, QIODevice::OpenMode extraMode = {});

    //! Renames \a from to \a to, replacing what is at \a to (a link itself, never its target).
    static bool rename(const QString &from, const QString &to);

    //! Removes \a path; a link is removed itself, never its target. True when nothing is left.
    static bool remove(const QString &path);

    //! Creates \a path (and missing parents) for this user alone; true when it is a plain folder.
    static bool makePrivateFolder(const QString &path);

    /*!
     * Tells the service category, once per path and process, that a link was found and not
     * followed. Every part that meets a link calls it.
     */
    static void reportLink(const QString &path);
};
