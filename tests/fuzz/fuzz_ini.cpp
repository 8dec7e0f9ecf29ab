// The stores' INI reader over any bytes a file may hold: nothing may crash, what it
// writes back is Qt 5's layout (printable ASCII only), and writing what it read, reading
// that and writing it again gives the same bytes, so a rewrite loses nothing it read.
#include "FuzzSupport.h"

#include "TRVIniFormat.h"

#include <QtCore/QBuffer>

#include <cstdlib>

namespace {

QByteArray written(const QSettings::SettingsMap &map)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!TRVIniFormat::write(buffer, map))
        std::abort();
    return bytes;
}

QSettings::SettingsMap read(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap map;
    if (!TRVIniFormat::read(buffer, map))
        std::abort();
    return map;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QSettings::SettingsMap first = read(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    const QByteArray once = written(first);
    for (const char c : once) {
        if ((uchar(c) < 0x20 && c != '\n' && c != '\r') || uchar(c) >= 0x7F)
            std::abort();
    }
    if (written(read(once)) != once)
        std::abort();
    return 0;
}
