// The picture check over arbitrary bytes: the format comes from the content's start alone, a
// picture it lets through is whole, within every bound and of a format messages use, and what the
// forced decoder then makes of it is never larger than the check said.
#include "FuzzSupport.h"

#include "TRVPictureBound.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <cstdlib>

namespace {

// Small enough to decode at every input without slowing the fuzzer down.
constexpr qint64 kDecodedPixels = 256 * 256;

void checkDecoded(QByteArray bytes, const TRVPictureBound::Verdict &verdict)
{
    if (qint64(verdict.size.width()) * verdict.size.height() > kDecodedPixels)
        return;
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, verdict.qtFormat());
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const QImage image = reader.read();
    if (image.isNull())
        return;
    // An orientation tag may turn the picture, never grow it.
    const int longest = qMax(verdict.size.width(), verdict.size.height());
    if (qint64(image.width()) * image.height() > qint64(verdict.size.width()) * verdict.size.height()
        || qMax(image.width(), image.height()) > longest)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_picture");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Format = TRVPictureBound::Format;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const TRVPictureBound::Verdict verdict = TRVPictureBound::check(bytes);

    // Pure: the same bytes, the same verdict; and the format is the start's, whatever follows.
    const TRVPictureBound::Verdict again = TRVPictureBound::check(bytes);
    if (again.format != verdict.format || again.size != verdict.size || again.refusal != verdict.refusal)
        std::abort();
    // (Zero bytes complete no signature: the PNG's ends in a line feed, the GIF's in "a", the JPEG's in 0xFF.)
    if (TRVPictureBound::check(bytes + QByteArray(16, '\0')).format != verdict.format)
        std::abort();
    if (verdict.format == Format::Unknown && (verdict.acceptable() || !verdict.qtFormat().isEmpty()))
        std::abort();
    if (!verdict.acceptable())
        return 0;

    if (!TRVPictureBound::fits(verdict.size) || verdict.frames < 1 || verdict.qtFormat().isEmpty())
        std::abort();
    if (verdict.scans > TRVPictureBound::maxJpegScans || verdict.frames > TRVPictureBound::maxGifFrames)
        std::abort();
    if (verdict.format == Format::Jpeg && verdict.scans < 1)
        std::abort();
    checkDecoded(bytes, verdict);
    return 0;
}
