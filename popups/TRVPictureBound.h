#pragma once

#include <QtCore/QSize>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

/*!
 * The largest picture an image message may show, judged from the size the file
 * declares before any of it is decoded: a small file can declare a picture whose
 * decoding takes gigabytes and seconds of the host's GUI thread.
 */
class TRVPictureBound
{
public:
    //! Longest side, in pixels.
    static constexpr int maxSide = 8192;
    //! Most pixels in all: 16 Mpx, 64 MiB when decoded at four bytes a pixel.
    static constexpr qint64 maxPixels = qint64(4096) * 4096;

    /*!
     * The size the picture declares, from its header alone; for a GIF the larger of its
     * logical screen (the size every frame is drawn on) and its first frame. Invalid when
     * the file declares none that can be read.
     */
    static QSize declaredSize(QIODevice *device);
    static QSize declaredSize(const QString &path);

    /*!
     * The format the bytes at \a path are (gif, jpeg, png, bmp, webp, by their signature) when
     * no image-format plugin of this process reads it, for example a host shipped without
     * imageformats/qgif; empty when the format is readable or not one of those.
     */
    static QByteArray missingFormat(const QString &path);

    static bool fits(const QSize &size);
    //! Whether the picture at \a path may be decoded; \a why receives the reason when not.
    static bool canShow(const QString &path, QString *why = nullptr);
};
