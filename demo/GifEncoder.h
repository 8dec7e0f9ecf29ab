#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtGui/QImage>

/*!
 * Writes an animated GIF89a: a fixed 256-colour palette (a 6×6×6 colour cube
 * and 40 greys), one full frame per image, looping for ever. Enough for the
 * demo's own artwork; Qt can read GIFs but not write them.
 */
class GifEncoder
{
public:
    //! All frames must have the same size; \a delayMs is the time each frame stays.
    static QByteArray encode(const QList<QImage> &frames, int delayMs);

private:
    static QVector<QRgb> palette();
    static QByteArray compress(const uchar *pixels, int count);
};
