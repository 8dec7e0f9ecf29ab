#include "TRVMessageFileName.h"

#include "TRVStoreFiles.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace {

bool isAsciiDigit(QChar ch)
{
    return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
}

// Windows opens these as devices whatever follows the first dot, and after dropping trailing spaces.
bool isDeviceName(QStringView base)
{
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
        if (base == QLatin1String(device))
            return true;
    }
    if (base.size() != 4 || !(base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return false;
    // Superscript one to three count as digits there.
    const QChar digit = base.at(3);
    return isAsciiDigit(digit) || digit == QChar(0xB9) || digit == QChar(0xB2) || digit == QChar(0xB3);
}

// Extensions of files that settings, lock files and atomic saves create beside a store.
bool isLibraryExtension(QStringView part)
{
    for (const char *extension : {"INI", "LOCK", "RMLOCK", "TMP", "TEMP"}) {
        if (part == QLatin1String(extension))
            return true;
    }
    return false;
}

} // namespace

QString TRVMessageFileName::fromAddress(const QString &address)
{
    if (address.isEmpty())
        return QString();
    // Pretty decoding keeps "%2F", "%00" and other encoded controls encoded, so they stay inside the name.
    return QUrl(address, QUrl::TolerantMode).fileName(QUrl::PrettyDecoded);
}

TRVMessageFileName::Verdict TRVMessageFileName::check(const QString &name)
{
    if (name.isEmpty())
        return Empty;
    if (name.toUtf8().size() > MaxUtf8Bytes)
        return TooLong;

    const int size = name.size();
    for (int i = 0; i < size; ++i) {
        const QChar ch = name.at(i);
        if (ch.isHighSurrogate() && i + 1 < size && name.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (ch.isSurrogate() || ch.category() == QChar::Other_Control)
            return ReservedCharacter;
        switch (ch.unicode()) {
        case '/':
        case '\\':
            return NotPlain;
        case '<':
        case '>':
        case ':': // also the stream separator of NTFS
        case '"':
        case '|':
        case '?':
        case '*':
            return ReservedCharacter;
        case '~':
            if (i + 1 < size && isAsciiDigit(name.at(i + 1)))
                return ShortNameAlias;
            break;
        default:
            break;
        }
    }
    // A leading dot hides the file (and covers "." and ".."); Windows drops trailing dots and spaces.
    if (name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return NotPlain;

    // Windows compares names without regard to case; upper case also folds letters such as "ſ" and "ı".
    const QString upper = name.toUpper();
    const QStringList parts = upper.split(QLatin1Char('.'));
    if (isDeviceName(parts.constFirst()))
        return DeviceName;
    // A store's stem covers the store, its lock and temporary files and every rotation of it.
    // The stems are fixed: made once, not for every name a load checks.
    static const QStringList stems = [] {
        QStringList upperStems;
        for (const QString &store : TRVStoreFiles::all())
            upperStems.append(store.section(QLatin1Char('.'), 0, 0).toUpper());
        return upperStems;
    }();
    for (const QString &stem : stems) {
        if (upper.startsWith(stem))
            return LibraryFile;
    }
    for (int i = 1; i < parts.size(); ++i) {
        if (isLibraryExtension(parts.at(i)))
            return LibraryFile;
    }
    return Acceptable;
}

QString TRVMessageFileName::describe(Verdict verdict)
{
    switch (verdict) {
    case Acceptable:
        return QStringLiteral("acceptable");
    case Empty:
        return QStringLiteral("empty");
    case TooLong:
        return QStringLiteral("longer than %1 bytes").arg(MaxUtf8Bytes);
    case NotPlain:
        return QStringLiteral("not a plain name (a path separator, a leading dot, or a trailing dot or space)");
    case ReservedCharacter:
        return QStringLiteral("a control or reserved character (< > : \" | ? *)");
    case DeviceName:
        return QStringLiteral("a Windows device name");
    case ShortNameAlias:
        return QStringLiteral("the form of a Windows short name (\"~\" and a digit)");
    case LibraryFile:
        return QStringLiteral("a file of the library (a store, or a settings, lock or temporary file)");
    }
    return QString();
}
