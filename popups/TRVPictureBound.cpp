/*
 * Checks a picture's declared dimensions against fixed limits before it is decoded. The path check
 * obtains the size through the device overload, tests it with fits(), and on refusal works out
 * which reason applies. The signature lookup serves only that last step, to tell a missing plugin
 * from an unreadable header.
 */
#include "TRVPictureBound.h"

#include <QtCore/QFile>
#include <QtGui/QImageReader>

namespace {

// "GIF87a" or "GIF89a", then the logical screen's width and height, little-endian.
QSize gifScreenSize(const QByteArray &head)
{
    // Ten bytes cover the six of the signature and two for each side; anything shorter gives an
    // invalid size.
    if (head.size() < 10 || !(head.startsWith("GIF87a") || head.startsWith("GIF89a")))
        return QSize();
    // The uchar casts keep bytes above 0x7F from turning negative: 80 02 reads as 128 + 2 * 256 =
    // 640.
    const auto le16 = [&head](int at) {
        return int(uchar(head.at(at))) | (int(uchar(head.at(at + 1))) << 8);
    };
    return QSize(le16(6), le16(8));
}

// The format a file's first bytes name, for the formats messages use.
QByteArray formatBySignature(const QByteArray &head)
{
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return "png";
    if (head.startsWith("BM"))
        return "bmp";
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    return QByteArray();
}

} // namespace

QByteArray TRVPictureBound::missingFormat(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Twelve bytes reach the end of the longest signature, WebP's, whose "WEBP" follows "RIFF" and
    // four skipped bytes.
    const QByteArray format = formatBySignature(file.read(12));
    if (format.isEmpty() || QImageReader::supportedImageFormats().contains(format))
        return QByteArray();
    return format;
}

QSize TRVPictureBound::declaredSize(QIODevice *device)
{
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly)))
        return QSize();
    // The position is noted so that it can be restored after the reader has read the header;
    // peek() itself does not move it.
    const qint64 start = device->pos();
    const QSize screen = gifScreenSize(device->peek(10));

    QImageReader reader(device);
    // The content decides, not the name: a GIF called .png is still drawn on its screen.
    reader.setDecideFormatFromContent(true);
    QSize size = reader.size();
    device->seek(start);
    // A 100 x 50 screen with a 60 x 80 frame gives 100 x 80. Without a GIF plugin the reader names
    // no format, so the size stays invalid and canShow() can report the missing plugin.
    if (screen.isValid() && reader.format() == "gif")
        size = size.isValid() ? size.expandedTo(screen) : screen;
    return size;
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
    // Both limits are inclusive: 8192 x 2048 is exactly maxPixels and passes, while 8192 x 2049
    // fails. A zero side is refused too.
    return size.isValid() && !size.isEmpty() && size.width() <= maxSide && size.height() <= maxSide
            && qint64(size.width()) * size.height() <= maxPixels;
}

bool TRVPictureBound::canShow(const QString &path, QString *why)
{
    const QSize size = declaredSize(path);
    if (fits(size))
        return true;
    if (why) {
        // Looked up only when no size was read, since a valid size means the refusal is about the
        // limits.
        const QByteArray missing = size.isValid() ? QByteArray() : missingFormat(path);
        if (!missing.isEmpty())
            *why = QStringLiteral("is a %1 picture, but no image-format plugin for \"%1\" is loaded "
                                  "(imageformats/ beside the host lacks it)")
                           .arg(QLatin1String(missing));
        else if (!size.isValid())
            *why = QStringLiteral("declares no size that can be read before decoding");
        else
            *why = QStringLiteral("declares %1 x %2 pixels, beyond %3 x %3 or %4 pixels in all")
                           .arg(size.width())
                           .arg(size.height())
                           .arg(maxSide)
                           .arg(maxPixels);
    }
    return false;
}
