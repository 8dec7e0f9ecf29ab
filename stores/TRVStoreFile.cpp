/*
 * Reads, replaces, appends to, renames and removes files in folders where a link may have been put
 * in a file's place, with a Windows and a POSIX branch for the system calls. read() opens first
 * and then asks the open handle what it is, so the check and the bytes concern the same file.
 * write() fills a temporary file beside the target, flushes it and reads it back, and only then
 * moves it over the target. The plain-file and plain-folder checks look at the last part of a
 * path; isSafeFolder() repeats them level by level. The one state shared between calls is the set
 * of links already reported.
 */
#include "TRVStoreFile.h"

#include "TRVLogging.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Only "/" separates parts here, so paths come in Qt's form: "/data/a.ini" gives "/data", and a
// bare "a.ini" gives ".".
QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : path.left(slash);
}

QString nameOf(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A leading dot: no message file may have such a name, so a download can never take it.
QString temporaryName(const QString &path)
{
    // The temporary file sits in the target's own folder, so the later rename stays within one
    // file system and can swap the files in one step. The mask keeps 48 random bits, at most ten
    // digits in base 36. Should the name be taken all the same, the exclusive create in write()
    // fails instead of reusing that file.
    return folderOf(path) + QStringLiteral("/.") + nameOf(path) + QLatin1Char('.')
            + QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffffULL, 36);
}

#ifdef Q_OS_WIN

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// For a symbolic link these are the attributes of the link itself, not of its target, which the
// checks below depend on.
DWORD attributesOf(const QString &path)
{
    return GetFileAttributesW(native(path).c_str());
}

QString windowsError(DWORD code)
{
    return QStringLiteral("Windows error %1").arg(code);
}

// Codes that blame the name itself, so that trying again with the same path would not help;
// write() reports them as Failure::Name and the others as Failure::Other.
bool isNameError(DWORD code)
{
    return code == ERROR_INVALID_NAME || code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_BAD_PATHNAME
            || code == ERROR_DIRECTORY;
}

#else

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString posixError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool isNameError(int code)
{
    return code == EINVAL || code == ENAMETOOLONG || code == EILSEQ;
}

// write() may take fewer bytes than it is offered, so the loop goes on from where it stopped: of
// 10000 bytes with 4096 taken, the next call offers 5904 from offset 4096. A call interrupted by a
// signal is repeated. The error is set only when the result is false.
bool writeAll(int fd, const char *data, qint64 size, int &error)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing on a full disk says so by a short count, then by ENOSPC.
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// Returns the bytes read, which is less than size when the file ends early, or -1 with the error
// set. A short count is no error here; callers compare it with what they expect.
qint64 readAll(int fd, char *data, qint64 size, int &error)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

#endif

} // namespace

bool TRVStoreFile::isLink(const QString &path)
{
#ifdef Q_OS_WIN
    const DWORD attributes = attributesOf(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, so it must be ruled out first, or a missing path
    // would pass as a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    struct stat st;
    // lstat() describes the link itself, where stat() would describe what it points at.
    return ::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

bool TRVStoreFile::isPlainFile(const QString &path)
{
#ifdef Q_OS_WIN
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES
            && !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
#else
    struct stat st;
    // A link to a regular file is not plain: lstat() sees the link.
    return ::lstat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

bool TRVStoreFile::isPlainFolder(const QString &path)
{
#ifdef Q_OS_WIN
    const DWORD attributes = attributesOf(path);
    // A junction carries the directory flag as well as the reparse flag, so the directory flag
    // alone does not make a plain folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
            && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool TRVStoreFile::isSafeFolder(const QString &shared, const QString &folder)
{
    // Without its trailing slashes, the length of base is the index where folder must have its
    // next "/".
    QString base = shared;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The character after the prefix must be a slash: below "/data/lib", "/data/lib/a" passes but
    // "/data/library" does not, having "r" at index 9. A shared folder of "/" is stripped to
    // nothing and refused.
    if (base.isEmpty() || !folder.startsWith(base)
        || (folder.size() > base.size() && folder.at(base.size()) != QLatin1Char('/')))
        return false;
    if (!isPlainFolder(base)) {
        if (isLink(base))
            reportLink(base);
        return false;
    }
    QString at = base;
    const QStringList below = folder.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Each level is checked in turn, for "/data/lib/a/b" first "/data/lib/a" and then the whole,
    // because a check of the full path alone would follow a link in the middle. A level that does
    // not exist gives false as well.
    for (const QString &part : below) {
        at += QLatin1Char('/') + part;
        if (!isPlainFolder(at)) {
            if (isLink(at))
                reportLink(at);
            return false;
        }
    }
    return true;
}

// Absent covers a missing file, a link and anything else that is not a regular file, and TRVStore
// takes it as an empty store it may write. Failed means that something is there whose content
// stays unknown, which stops TRVStore from writing; only then is the error set.
TRVStoreFile::Read TRVStoreFile::read(const QString &path, qint64 maxBytes, QByteArray &data, QString *error)
{
    data.clear();
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return Read::Failed;
    };
#ifdef Q_OS_WIN
    // Opens the reparse point itself, never what it points at.
    HANDLE handle =
            CreateFileW(native(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A missing parent folder counts as absent too.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return Read::Absent;
        return fail(windowsError(code));
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        // Fetched before CloseHandle, which may overwrite the thread's last error.
        const DWORD code = GetLastError();
        CloseHandle(handle);
        return fail(windowsError(code));
    }
    // A folder gets this far because FILE_FLAG_BACKUP_SEMANTICS lets it be opened; so it reads as
    // absent instead of failing at the open.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        CloseHandle(handle);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            reportLink(path);
        return Read::Absent;
    }
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32:
    // high 1 and low 0 give 4294967296.
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxBytes) {
        CloseHandle(handle);
        return fail(QStringLiteral("%1 bytes, more than the %2 read at most").arg(size).arg(maxBytes));
    }
    // The casts to int and DWORD rely on the bound just checked, so maxBytes has to fit an int;
    // TRVStore passes 64 MiB.
    data.resize(int(size));
    DWORD got = 0;
    // An empty file needs no ReadFile call and is a good read of no bytes.
    const bool ok = size == 0 || ReadFile(handle, data.data(), DWORD(size), &got, nullptr);
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok)
        return fail(windowsError(code));
    data.resize(int(got));
    return Read::Ok;
#else
    // O_NONBLOCK: a planted FIFO must not hold the host; it is no plain file and is refused below.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        // What O_NOFOLLOW gives for a link at the last part of the path: ELOOP on most systems,
        // EMLINK on some.
        if (code == ELOOP || code == EMLINK) {
            reportLink(path);
            return Read::Absent;
        }
        // ENOTDIR means that a parent in the path is no folder, so no file can be there.
        if (code == ENOENT || code == ENOTDIR)
            return Read::Absent;
        return fail(posixError(code));
    }
    struct stat st;
    // Asked of the descriptor, not of the path, so type and size belong to the opened file even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(posixError(code));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Read::Absent;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        return fail(QStringLiteral("%1 bytes, more than the %2 read at most").arg(qint64(st.st_size)).arg(maxBytes));
    }
    // One byte beyond the size seen: a file that grows meanwhile is read to the bound, not beyond.
    data.resize(int(st.st_size) + 1);
    int code = 0;
    const qint64 got = readAll(fd, data.data(), data.size(), code);
    ::close(fd);
    if (got < 0)
        return fail(posixError(code));
    // A file seen at exactly maxBytes got a buffer one byte larger, so growth since fstat() shows
    // here as one byte too many.
    if (got > maxBytes)
        return fail(QStringLiteral("more than the %1 bytes read at most").arg(maxBytes));
    data.resize(int(got));
    return Read::Ok;
#endif
}

TRVStoreFile::Failure TRVStoreFile::write(const QString &path, const QByteArray &data, QString *error)
{
    const auto fail = [error](Failure kind, const QString &why) {
        if (error)
            *error = why;
        return kind;
    };
    // Not a passing state: it stays in the way until someone removes it.
    if (isPlainFolder(path))
        return fail(Failure::Name, QStringLiteral("a folder has that name"));
    const QString temporary = temporaryName(path);
#ifdef Q_OS_WIN
    const std::wstring temporaryNative = native(temporary);
    // CREATE_NEW refuses an existing name, and the share mode of 0 keeps others from opening the
    // file while it is being filled. Read access is needed for the comparison further down.
    HANDLE handle = CreateFileW(temporaryNative.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return fail(isNameError(code) ? Failure::Name : Failure::Other, windowsError(code));
    }
    DWORD code = 0;
    bool ok = true;
    qint64 done = 0;
    while (ok && done < data.size()) {
        DWORD wrote = 0;
        // A call that succeeds but takes nothing counts as a failure, or the loop would never end.
        ok = WriteFile(handle, data.constData() + done, DWORD(data.size() - done), &wrote, nullptr) && wrote > 0;
        done += wrote;
    }
    if (ok)
        ok = FlushFileBuffers(handle);
    LARGE_INTEGER size;
    if (ok)
        ok = GetFileSizeEx(handle, &size) && size.QuadPart == data.size();
    QByteArray back(data.size(), Qt::Uninitialized);
    if (ok) {
        LARGE_INTEGER start;
        start.QuadPart = 0;
        DWORD got = 0;
        // Writing left the file pointer at the end, so it goes back to the start first. For empty
        // data ReadFile is skipped and got stays 0, which matches the size.
        ok = SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)
                && (data.isEmpty() || ReadFile(handle, back.data(), DWORD(back.size()), &got, nullptr))
                && qint64(got) == data.size() && back == data;
    }
    if (!ok)
        code = GetLastError();
    // Closed before the move: the handle shares nothing, so the file could not be renamed while it
    // is open.
    CloseHandle(handle);
    if (ok && !MoveFileExW(temporaryNative.c_str(), native(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        code = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temporaryNative.c_str());
        return fail(isNameError(code) ? Failure::Name : Failure::Other,
                    code ? windowsError(code) : QStringLiteral("the file read back differs from what was written"));
    }
    return Failure::None;
#else
    const QByteArray temporaryNative = native(temporary);
    // Mode 0600 gives access to the owner alone, and the rename carries it over, so the store ends
    // up with it whatever mode the previous file had.
    const int fd = ::open(temporaryNative.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        return fail(isNameError(code) ? Failure::Name : Failure::Other, posixError(code));
    }
    int code = 0;
    // Filled for the failures described in words; while it stays empty, code holds the errno to
    // report.
    QString why;
    bool ok = writeAll(fd, data.constData(), data.size(), code);
    // Flushed to the disk before it replaces anything: a crash leaves the old file or the whole new one.
    if (ok && ::fsync(fd) != 0) {
        code = errno;
        ok = false;
    }
    struct stat st;
    if (ok && (::fstat(fd, &st) != 0 || st.st_size != data.size())) {
        why = QStringLiteral("the file holds fewer bytes than were written");
        ok = false;
    }
    if (ok) {
        QByteArray back(data.size(), Qt::Uninitialized);
        // The descriptor's offset stands at the end after writing, hence the lseek() before the
        // comparison.
        if (::lseek(fd, 0, SEEK_SET) != 0 || readAll(fd, back.data(), back.size(), code) != data.size() || back != data) {
            why = QStringLiteral("the file read back differs from what was written");
            ok = false;
        }
    }
    // close() comes first in the condition so that it runs after a failure too. It can still
    // report a delayed write error, which has to count before the rename; an earlier error keeps
    // its own code.
    if (::close(fd) != 0 && ok) {
        code = errno;
        ok = false;
    }
    // rename() replaces a link at the target itself; it never writes where one points.
    if (ok && ::rename(temporaryNative.constData(), native(path).constData()) != 0) {
        code = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temporaryNative.constData());
        // Only an errno can blame the name; a failure described in why is Other.
        return fail(why.isEmpty() && isNameError(code) ? Failure::Name : Failure::Other,
                    why.isEmpty() ? posixError(code) : why);
    }
    // The rename itself reaches the disk with its folder.
    const int folder = ::open(native(folderOf(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is in place by now, so the result stays None even if its folder cannot be
    // opened or flushed.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return Failure::None;
#endif
}

bool TRVStoreFile::openForAppend(QFile &file, const QString &path, QIODevice::OpenMode extraMode)
{
    // Append keeps what the file holds and sends writes to its end, while ReadWrite lets the
    // caller read it as well.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Append | extraMode;
#ifdef Q_OS_WIN
    // Removed before the open, because QFile would follow a link; the open then creates a new file
    // in its place.
    if (isLink(path)) {
        reportLink(path);
        remove(path);
    }
    file.setFileName(path);
    if (!file.open(mode))
        return false;
    // Made a link meanwhile: not written through.
    if (isLink(path)) {
        file.close();
        return false;
    }
    return true;
#else
    const QByteArray name = native(path);
    // The first attempt may meet a link and remove it, so that the second creates a plain file. If
    // a link is there again, the call gives up instead of looping on.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            if (errno != ELOOP && errno != EMLINK)
                return false;
            reportLink(path);
            remove(path);
            continue;
        }
        struct stat st;
        // O_NOFOLLOW stops links only; a FIFO or a device that opened is turned away here.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        file.setFileName(path);
        // With AutoCloseHandle the descriptor belongs to file once open() succeeds; until then it
        // has to be closed here.
        if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
            return true;
        ::close(fd);
        return false;
    }
    return false;
#endif
}

// Replaces an existing file at the target, as the move in write() does, but flushes nothing to the
// disk.
bool TRVStoreFile::rename(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING);
#else
    return ::rename(native(from).constData(), native(to).constData()) == 0;
#endif
}

// Success means that nothing is left at the path, so a file that was already gone counts. An
// ordinary folder is not removed and gives false.
bool TRVStoreFile::remove(const QString &path)
{
#ifdef Q_OS_WIN
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    // A directory junction is removed as a folder, which removes the junction, not its target.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return RemoveDirectoryW(native(path).c_str());
    // The file may vanish between the attribute check and this call, which is a success too.
    return DeleteFileW(native(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
#else
    return ::unlink(native(path).constData()) == 0 || errno == ENOENT;
#endif
}

bool TRVStoreFile::makePrivateFolder(const QString &path)
{
#ifdef Q_OS_WIN
    // A new folder below the user's profile inherits its owner-only rights.
    QDir().mkpath(path);
#else
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Each round adds "/" and a part: "/a/b" makes "/a" and then "/a/b", while the relative "a/b"
    // makes "./a" and then "./a/b".
    QString at = path.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (const QString &part : parts) {
        at += QLatin1Char('/') + part;
        // An existing part is left as it is: those above the library's folders are the user's.
        ::mkdir(native(at).constData(), 0700);
    }
#endif
    // The results of the single steps are not looked at, as parts that exist make mkdir() fail;
    // this check decides. A link in the last place gives false even when it leads to a folder.
    return isPlainFolder(path);
}

// Warns once per path for the life of the process, so a link met on every read does not fill the
// log. The set is shared by all threads, hence the mutex.
void TRVStoreFile::reportLink(const QString &path)
{
    static QMutex mutex;
    static QSet<QString> reported;
    QMutexLocker locker(&mutex);
    if (reported.contains(path))
        return;
    reported.insert(path);
    qCWarning(lcService).noquote() << "link" << path
                                   << "in the library's folders not followed: read as absent, replaced when written";
}
