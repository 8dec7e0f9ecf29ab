// The message-file name rule over arbitrary addresses and names. Whatever it
// accepts stays a direct child of its folder, means the same file on Windows
// as written, and can never be a store of the library or one of its lock,
// temporary or rotated files; a store's name followed by anything is refused.
#include "FuzzSupport.h"

#include "TRVMessageFileName.h"
#include "TRVStoreFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cstdlib>

namespace {

const QString kFolder = QStringLiteral("/user/folder/");

// What Windows would open for the name: trailing dots and spaces dropped, a stream cut off.
QString windowsView(QString name)
{
    const int colon = name.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        name.truncate(colon);
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name;
}

bool isDevice(QString base)
{
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
    for (int i = 0; i <= 9; ++i)
        devices << QStringLiteral("COM%1").arg(i) << QStringLiteral("LPT%1").arg(i);
    return devices.contains(base);
}

void checkAccepted(const QString &name)
{
    if (!TRVMessageFileName::isAcceptable(name))
        return;
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))
        || name.toUtf8().size() > TRVMessageFileName::MaxUtf8Bytes)
        std::abort();
    // No traversal: the path is the folder's direct child of that very name.
    const QString path = kFolder + name;
    if (QDir::cleanPath(path) != path || QFileInfo(path).fileName() != name)
        std::abort();
    if (windowsView(name) != name)
        std::abort();
    const QString upper = name.toUpper();
    if (isDevice(upper.section(QLatin1Char('.'), 0, 0)))
        std::abort();
    for (int i = 0; i + 1 < upper.size(); ++i) {
        if (upper.at(i) == QLatin1Char('~') && upper.at(i + 1) >= QLatin1Char('0') && upper.at(i + 1) <= QLatin1Char('9'))
            std::abort();
    }
    for (const QString &store : TRVStoreFiles::all()) {
        if (upper.startsWith(store.toUpper()) || upper.startsWith(store.section(QLatin1Char('.'), 0, 0).toUpper()))
            std::abort();
        // Its lock, its temporary files, its rotations: a store's name with anything after it.
        if (TRVMessageFileName::isAcceptable(store + name)
            || TRVMessageFileName::isAcceptable(store + QLatin1Char('.') + name))
            std::abort();
    }
    bool ascii = true;
    for (const QChar ch : name)
        ascii = ascii && ch.unicode() < 0x80;
    // Letter case never changes the verdict of a plain ASCII name.
    if (ascii && (!TRVMessageFileName::isAcceptable(name.toUpper()) || !TRVMessageFileName::isAcceptable(name.toLower())))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_filename");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An address as a policy gives it, then a name as raw UTF-16 (broken pairs included).
    const QList<QByteArray> parts = TrvFuzz::split(data, size, 2);
    const QString address = QString::fromUtf8(parts.at(0));
    const QString fromAddress = TRVMessageFileName::fromAddress(address);
    if (fromAddress.contains(QLatin1Char('/')))
        std::abort();
    if (TRVMessageFileName::fromAddress(address) != fromAddress)
        std::abort();
    const QByteArray units = parts.at(1);
    const QString raw = QString::fromUtf16(reinterpret_cast<const char16_t *>(units.constData()), units.size() / 2);

    for (const QString &name : {fromAddress, address, raw}) {
        const TRVMessageFileName::Verdict verdict = TRVMessageFileName::check(name);
        if (TRVMessageFileName::describe(verdict).isEmpty())
            std::abort();
        checkAccepted(name);
    }
    return 0;
}
