#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QSize>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QFile;
class QIODevice;
QT_END_NAMESPACE

/*!
 * What an image message may show, judged from the file's bytes before any of it is decoded:
 * only the formats messages use (PNG, GIF, JPEG), known by their content, whole, and declaring a
 * picture whose decoding is bounded. A small file can declare a picture whose decoding takes
 * gigabytes, or hide one in a container (an icon holding a PNG), or make a decoder run its input
 * many times (a progressive JPEG of thousands of scans).
 */
class TRVPictureBound
{
public:
    //! Longest side, in pixels.
    static constexpr int maxSide = 8192;
    //! Most pixels in all: 16 Mpx, 64 MiB when decoded at four bytes a pixel.
    static constexpr qint64 maxPixels = qint64(4096) * 4096;
    //! Largest file read, as large as a download may be.
    static constexpr qint64 maxFileBytes = qint64(64) * 1024 * 1024;
    //! Most scans of a JPEG: a progressive encoder writes about ten; each one is a pass over the whole picture.
    static constexpr int maxJpegScans = 100;
    //! Most frames of a GIF.
    static constexpr int maxGifFrames = 1000;
    /*!
     * Largest screen of a GIF played as an animation (1920 x 1080): its frames are decoded again
     * as they play, on the GUI thread, each costing about its screen's pixels.
     */
    static constexpr qint64 maxAnimatedPixels = qint64(1920) * 1080;

    enum class Format { Unknown, Png, Gif, Jpeg };

    //! What the bytes of a file are, and whether they may be decoded.
    struct Verdict
    {
        Format format = Format::Unknown;
        QSize size;      //!< the size the decoder will produce; invalid when none can be read
        int frames = 0;  //!< GIF: image descriptors; else 1 when the picture is whole
        int scans = 0;   //!< JPEG: start-of-scan segments
        QString refusal; //!< empty when the picture may be decoded
        bool acceptable() const { return refusal.isEmpty(); }
        //! The name of Qt's image format that decodes it ("png", "gif", "jpeg"), empty for none.
        QByteArray qtFormat() const;
    };

    /*!
     * The verdict on a whole file's bytes. Pure: reads nothing else, decodes nothing, and takes time
     * linear in the bytes. The format is known by the content alone, never by a name.
     */
    static Verdict check(const QByteArray &content);

    //! Whether a GIF of \a verdict may play as an animation (else it can show only as a still picture).
    static bool canAnimate(const Verdict &verdict, QString *why = nullptr);

    /*!
     * The size the picture declares, as check() reads it, for at most maxFileBytes of \a device
     * from its position (which is restored). Invalid when the file declares none that can be read.
     */
    static QSize declaredSize(QIODevice *device);
    static QSize declaredSize(const QString &path);

    /*!
     * The format the bytes at \a path are (gif, jpeg, png, bmp, webp, by their signature) when
     * no image-format plugin of this process reads it, for example a host shipped without
     * imageformats/qgif; empty when the format is readable or not one of those.
     */
    static QByteArray missingFormat(const QString &path);
    //! Why a picture of \a format cannot be shown when missingFormat() names it.
    static QString missingPluginText(const QByteArray &format);

    static bool fits(const QSize &size);
    //! Whether the picture at \a path may be decoded; \a why receives the reason when not.
    static bool canShow(const QString &path, QString *why = nullptr);

    /*!
     * Opens \a file for reading when it is a regular file: not through a link, and without waiting on
     * a pipe or device that another account may have put in its place. \a why receives why not.
     */
    static bool openRegularFile(QFile &file, QString *why);
};
