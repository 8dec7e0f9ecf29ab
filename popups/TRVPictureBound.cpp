#include "TRVPictureBound.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QIODevice>
#include <QtGui/QImageReader>

#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Format = TRVPictureBound::Format;
using Verdict = TRVPictureBound::Verdict;

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Reads of fixed-width integers that never pass the end: out of range reads as 0 and sets \a ok false.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : data(reinterpret_cast<const uchar *>(bytes.constData()))
        , size(bytes.size())
    {
    }
    bool has(qint64 at, qint64 count) const { return at >= 0 && count >= 0 && at <= size && count <= size - at; }
    uint u8(qint64 at) const { return has(at, 1) ? data[at] : 0; }
    uint be16(qint64 at) const { return (u8(at) << 8) | u8(at + 1); }
    uint le16(qint64 at) const { return u8(at) | (u8(at + 1) << 8); }
    quint32 be32(qint64 at) const { return (quint32(be16(at)) << 16) | be16(at + 2); }
    //! The position of the next 0xFF byte from \a at, or the length when there is none.
    qint64 nextFF(qint64 at) const
    {
        if (at >= size)
            return size;
        const void *found = std::memchr(data + at, 0xff, size_t(size - at));
        return found ? static_cast<const uchar *>(found) - data : size;
    }
    qint64 length() const { return size; }

private:
    const uchar *data;
    qint64 size;
};

QString cutShort()
{
    return QStringLiteral("is cut short or malformed: its structure ends before the picture does");
}

// Signature, then chunks of length, type, data and CRC up to IEND; IHDR first, with the size.
void checkPng(const Reader &in, Verdict &v)
{
    qint64 at = kPngSignature.size();
    bool first = true;
    while (true) {
        if (!in.has(at, 8)) {
            v.refusal = cutShort();
            return;
        }
        const quint32 length = in.be32(at);
        const quint32 type = in.be32(at + 4);
        if (length > 0x7fffffffu || !in.has(at + 8, qint64(length) + 4)) {
            v.refusal = cutShort();
            return;
        }
        if (first) {
            // 'IHDR'
            if (type != 0x49484452u || length != 13) {
                v.refusal = QStringLiteral("is malformed: a PNG whose first chunk is not its header");
                return;
            }
            const quint32 width = in.be32(at + 8);
            const quint32 height = in.be32(at + 12);
            if (width > 0 && height > 0 && width <= 0x7fffffffu && height <= 0x7fffffffu)
                v.size = QSize(int(width), int(height));
            first = false;
        }
        at += 12 + qint64(length);
        if (type == 0x49454e44u) // 'IEND'
            break;
    }
    v.frames = 1;
}

// Sub-blocks: a size byte, that many bytes, until a size of 0. Returns the position after, or -1.
qint64 skipSubBlocks(const Reader &in, qint64 at)
{
    while (in.has(at, 1)) {
        const uint count = in.u8(at);
        if (count == 0)
            return at + 1;
        if (!in.has(at + 1, count))
            return -1;
        at += 1 + count;
    }
    return -1;
}

// Header, logical screen, colour table, then extensions and images up to the trailer. Qt draws every
// frame on the logical screen, cut to it; in a dimension the screen lacks, up to the first frame's edge.
void checkGif(const Reader &in, Verdict &v)
{
    if (!in.has(0, 13)) {
        v.refusal = cutShort();
        return;
    }
    const QSize screen(int(in.le16(6)), int(in.le16(8)));
    const uint flags = in.u8(10);
    qint64 at = 13;
    if (flags & 0x80)
        at += 3 * (qint64(1) << ((flags & 7) + 1));
    QSize firstFrame;
    while (true) {
        if (!in.has(at, 1)) {
            // Without the trailer: what came whole is what Qt shows.
            if (v.frames == 0)
                v.refusal = cutShort();
            break;
        }
        const uint block = in.u8(at);
        if (block == 0x3b) // trailer
            break;
        if (block == 0x21) { // extension: label, then sub-blocks
            at = in.has(at + 1, 1) ? skipSubBlocks(in, at + 2) : -1;
        } else if (block == 0x2c) { // image: descriptor, local colour table, code size, sub-blocks
            if (!in.has(at + 1, 10)) {
                at = -1;
            } else {
                // Where the screen has no width or height, Qt takes the first frame's far edge.
                if (v.frames == 0)
                    firstFrame = QSize(int(in.le16(at + 1) + in.le16(at + 5)), int(in.le16(at + 3) + in.le16(at + 7)));
                const uint imageFlags = in.u8(at + 9);
                at += 10;
                if (imageFlags & 0x80)
                    at += 3 * (qint64(1) << ((imageFlags & 7) + 1));
                at = in.has(at, 1) ? skipSubBlocks(in, at + 1) : -1;
                if (at >= 0 && ++v.frames > TRVPictureBound::maxGifFrames) {
                    v.refusal = QStringLiteral("has more than %1 frames").arg(TRVPictureBound::maxGifFrames);
                    return;
                }
            }
        } else {
            v.refusal =
                    QStringLiteral("is malformed: a GIF block of unknown kind 0x%1").arg(block, 2, 16, QLatin1Char('0'));
            return;
        }
        if (at < 0) {
            v.refusal = cutShort();
            return;
        }
    }
    if (v.frames == 0 && v.refusal.isEmpty())
        v.refusal = QStringLiteral("is a GIF without any frame");
    const QSize size(screen.width() > 0 ? screen.width() : firstFrame.width(),
                     screen.height() > 0 ? screen.height() : firstFrame.height());
    if (!size.isEmpty())
        v.size = size;
}

bool isStartOfFrame(uint marker)
{
    // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// Markers from SOI to EOI; the size from the first start of frame; each scan's entropy-coded data
// runs to the next marker that is neither a stuffed 0xFF00 nor a restart.
void checkJpeg(const Reader &in, Verdict &v)
{
    qint64 at = 2;
    bool frame = false;
    while (true) {
        if (!in.has(at, 2) || in.u8(at) != 0xff) {
            v.refusal = cutShort();
            return;
        }
        uint marker = in.u8(at + 1);
        while (marker == 0xff && in.has(at + 2, 1)) { // fill bytes
            ++at;
            marker = in.u8(at + 1);
        }
        at += 2;
        if (marker == 0xd9) // EOI
            break;
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            continue;
        if (marker == 0x00 || marker == 0xff || marker == 0xd8) {
            v.refusal = cutShort();
            return;
        }
        const uint length = in.be16(at);
        if (length < 2 || !in.has(at, length)) {
            v.refusal = cutShort();
            return;
        }
        if (isStartOfFrame(marker) && !frame) {
            if (length < 8) {
                v.refusal = cutShort();
                return;
            }
            frame = true;
            const QSize size(int(in.be16(at + 5)), int(in.be16(at + 3)));
            if (!size.isEmpty())
                v.size = size;
        }
        at += length;
        if (marker != 0xda) // SOS
            continue;
        if (!frame) {
            v.refusal = QStringLiteral("is malformed: a JPEG scan before its frame header");
            return;
        }
        if (++v.scans > TRVPictureBound::maxJpegScans) {
            v.refusal = QStringLiteral("has more than %1 scans").arg(TRVPictureBound::maxJpegScans);
            return;
        }
        while (true) {
            at = in.nextFF(at);
            if (!in.has(at, 2))
                break;
            const uint next = in.u8(at + 1);
            if (next != 0x00 && !(next >= 0xd0 && next <= 0xd7) && next != 0xff)
                break;
            ++at;
        }
    }
    if (!frame)
        v.refusal = QStringLiteral("is malformed: a JPEG without a frame header");
    else if (v.scans == 0)
        v.refusal = QStringLiteral("is malformed: a JPEG without a scan");
    else
        v.frames = 1;
}

// The format a file's first bytes name, for the formats a host may lack the plugin of.
QByteArray formatBySignature(const QByteArray &head)
{
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return "png";
    return QByteArray();
}

QByteArray missingFormatOf(const QByteArray &head)
{
    const QByteArray format = formatBySignature(head);
    if (format.isEmpty() || QImageReader::supportedImageFormats().contains(format))
        return QByteArray();
    return format;
}

} // namespace

QByteArray TRVPictureBound::Verdict::qtFormat() const
{
    switch (format) {
    case Format::Png:
        return QByteArrayLiteral("png");
    case Format::Gif:
        return QByteArrayLiteral("gif");
    case Format::Jpeg:
        return QByteArrayLiteral("jpeg");
    case Format::Unknown:
        break;
    }
    return QByteArray();
}

TRVPictureBound::Verdict TRVPictureBound::check(const QByteArray &content)
{
    Verdict v;
    const Reader in(content);
    if (content.startsWith(kPngSignature)) {
        v.format = Format::Png;
        checkPng(in, v);
    } else if (content.startsWith("GIF87a") || content.startsWith("GIF89a")) {
        v.format = Format::Gif;
        checkGif(in, v);
    } else if (in.length() >= 3 && in.u8(0) == 0xff && in.u8(1) == 0xd8 && in.u8(2) == 0xff) {
        v.format = Format::Jpeg;
        checkJpeg(in, v);
    } else {
        v.refusal = QStringLiteral("is not a PNG, GIF or JPEG picture");
        return v;
    }
    if (!v.acceptable())
        return v;
    if (!v.size.isValid())
        v.refusal = QStringLiteral("declares no size that can be read before decoding");
    else if (!fits(v.size))
        v.refusal = QStringLiteral("declares %1 x %2 pixels, beyond %3 x %3 or %4 pixels in all")
                            .arg(v.size.width())
                            .arg(v.size.height())
                            .arg(maxSide)
                            .arg(maxPixels);
    return v;
}

bool TRVPictureBound::canAnimate(const Verdict &verdict, QString *why)
{
    if (verdict.format != Format::Gif || !verdict.acceptable())
        return false;
    if (qint64(verdict.size.width()) * verdict.size.height() <= maxAnimatedPixels)
        return true;
    if (why)
        *why = QStringLiteral("is an animation on a screen of %1 x %2 pixels, beyond %3 pixels in all")
                       .arg(verdict.size.width())
                       .arg(verdict.size.height())
                       .arg(maxAnimatedPixels);
    return false;
}

QSize TRVPictureBound::declaredSize(QIODevice *device)
{
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly)))
        return QSize();
    const qint64 start = device->pos();
    const QByteArray content = device->read(maxFileBytes);
    device->seek(start);
    return check(content).size;
}

QSize TRVPictureBound::declaredSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSize();
    return declaredSize(&file);
}

bool TRVPictureBound::fits(const QSize &size)
{
    return size.isValid() && !size.isEmpty() && size.width() <= maxSide && size.height() <= maxSide
            && qint64(size.width()) * size.height() <= maxPixels;
}

QByteArray TRVPictureBound::missingFormat(const QString &path)
{
    QFile file(path);
    QString ignored;
    if (!openRegularFile(file, &ignored))
        return QByteArray();
    return missingFormatOf(file.read(12));
}

QString TRVPictureBound::missingPluginText(const QByteArray &format)
{
    return QStringLiteral("is a %1 picture, but no image-format plugin for \"%1\" is loaded "
                          "(imageformats/ beside the host lacks it)")
            .arg(QLatin1String(format));
}

bool TRVPictureBound::canShow(const QString &path, QString *why)
{
    QFile file(path);
    QString refusal;
    if (openRegularFile(file, &refusal)) {
        if (file.size() > maxFileBytes)
            refusal = QStringLiteral("is larger than %1 bytes").arg(maxFileBytes);
        else {
            const QByteArray bytes = file.read(maxFileBytes);
            const QByteArray missing = missingFormatOf(bytes);
            refusal = missing.isEmpty() ? check(bytes).refusal : missingPluginText(missing);
        }
    }
    if (why)
        *why = refusal;
    return refusal.isEmpty();
}

// A regular file only, opened without following a link and without waiting on a pipe or device
// that another account may have put in its place.
bool TRVPictureBound::openRegularFile(QFile &file, QString *why)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("cannot be opened as a file");
        return false;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("is not a regular file");
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return false;
    }
    return true;
#else
    const QFileInfo info(file.fileName());
    if (!info.isFile() || info.isSymLink()) {
        *why = QStringLiteral("is not a regular file");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return false;
    }
    return true;
#endif
}
