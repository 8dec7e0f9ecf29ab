/*
 * Builds the bytes of a GIF in memory. encode() writes the header and palette once, then reduces
 * each frame to palette indexes, appends them as compress() packs them, and ends with the trailer
 * byte. palette() supplies both the table in the output and the colours the frames are matched to,
 * so an index means the same in both.
 */
#include "GifEncoder.h"

#include <unordered_map>

namespace {

// Low byte first, as GIF stores its numbers: 320 (0x0140) becomes the bytes 40 01. Bits above the
// 16th are dropped, so larger values do not survive.
void putShort(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// Packs LZW codes least significant bit first, as GIF wants them.
class BitWriter
{
public:
    void write(int code, int bits)
    {
        // At most 7 bits are left from the call before, so codes of up to 12 bits fit the 32-bit
        // buffer. Writing 256 and then 5 with 9 bits each gives the bytes 00 and 0b and leaves two
        // bits waiting.
        m_buffer |= quint32(code) << m_count;
        m_count += bits;
        while (m_count >= 8) {
            m_bytes.append(char(m_buffer & 0xff));
            m_buffer >>= 8;
            m_count -= 8;
        }
    }
    QByteArray finish()
    {
        if (m_count > 0)
            m_bytes.append(char(m_buffer & 0xff));
        m_buffer = 0;
        m_count = 0;
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_buffer = 0;
    int m_count = 0;
};

} // namespace

QVector<QRgb> GifEncoder::palette()
{
    QVector<QRgb> colors;
    colors.reserve(256);
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b)
                colors.append(qRgb(r * 51, g * 51, b * 51));
        }
    }
    for (int i = 0; i < 40; ++i) {
        const int v = 6 + i * 6;
        colors.append(qRgb(v, v, v));
    }
    return colors;
}

QByteArray GifEncoder::compress(const uchar *pixels, int count)
{
    const int minCodeSize = 8;
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;

    BitWriter bits;
    std::unordered_map<int, int> table;
    int codeSize = minCodeSize + 1;
    int maxCode = endCode;

    bits.write(clearCode, codeSize);
    if (count > 0) {
        int current = pixels[0];
        for (int i = 1; i < count; ++i) {
            const int next = pixels[i];
            // An entry stands for a known sequence plus one more pixel; a pixel fills 8 bits, so
            // each pair has its own key. The pixels 7 7 7 give the codes 256, 7, 258, 257, where
            // 258 is the new entry for 7 7.
            const int key = (current << 8) | next;
            const auto found = table.find(key);
            if (found != table.end()) {
                current = found->second;
                continue;
            }
            bits.write(current, codeSize);
            table.emplace(key, ++maxCode);
            // A decoder adds each entry one code later than this loop does, so the width must not
            // grow too early: entry 511 keeps 9 bits, and entry 512 switches to 10.
            if (maxCode >= (1 << codeSize))
                ++codeSize;
            // GIF codes end at 12 bits. The clear code still goes out at the old width; only after
            // it does the width drop back to 9.
            if (maxCode == 4095) {
                bits.write(clearCode, codeSize);
                table.clear();
                codeSize = minCodeSize + 1;
                maxCode = endCode;
            }
            current = next;
        }
        bits.write(current, codeSize);
    }
    bits.write(endCode, codeSize);

    // The image data: the minimum code size, then sub-blocks of at most 255 bytes.
    const QByteArray packed = bits.finish();
    QByteArray out;
    out.append(char(minCodeSize));
    // 600 packed bytes become blocks of 255, 255 and 90; the zero length after the loop ends the
    // data.
    for (int at = 0; at < packed.size(); at += 255) {
        const int n = qMin(255, packed.size() - at);
        out.append(char(n));
        out.append(packed.constData() + at, n);
    }
    out.append(char(0));
    return out;
}

QByteArray GifEncoder::encode(const QList<QImage> &frames, int delayMs)
{
    if (frames.isEmpty())
        return QByteArray();
    const QSize size = frames.first().size();
    const QVector<QRgb> colors = palette();

    QByteArray out("GIF89a");
    putShort(out, size.width());
    putShort(out, size.height());
    out.append(char(0xf7)); // global colour table of 256 entries, 8 bits per primary
    out.append(char(0));    // background colour index
    out.append(char(0));    // no aspect ratio
    for (QRgb c : colors) {
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // Application extension: loop for ever.
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    putShort(out, 0);
    out.append(char(0));

    for (const QImage &frame : frames) {
        // RGB32 has no alpha, and scaled() stretches a frame of another size to that of the first,
        // which the descriptor below announces.
        const QImage indexed = frame.convertToFormat(QImage::Format_RGB32)
                                       .scaled(size)
                                       .convertToFormat(QImage::Format_Indexed8, colors, Qt::ThresholdDither);
        // Graphic control extension: the frame's delay, no transparency.
        out.append("\x21\xf9\x04\x04", 4);
        // GIF counts delays in hundredths of a second: 105 ms becomes 10, and 0 is raised to 1.
        putShort(out, qMax(1, delayMs / 10));
        out.append(char(0));
        out.append(char(0));
        // Image descriptor: the full canvas, no local colour table.
        out.append(char(0x2c));
        putShort(out, 0);
        putShort(out, 0);
        putShort(out, size.width());
        putShort(out, size.height());
        out.append(char(0));

        // The converted image may carry its own table: map its indexes to the global palette.
        const QVector<QRgb> used = indexed.colorTable();
        QVector<uchar> toGlobal(used.size());
        for (int i = 0; i < used.size(); ++i)
            toGlobal[i] = uchar(qMax(0, colors.indexOf(used.at(i))));
        QByteArray pixels;
        pixels.reserve(size.width() * size.height());
        for (int y = 0; y < size.height(); ++y) {
            const uchar *line = indexed.constScanLine(y);
            for (int x = 0; x < size.width(); ++x)
                pixels.append(char(line[x] < toGlobal.size() ? toGlobal[line[x]] : 0));
        }
        out.append(compress(reinterpret_cast<const uchar *>(pixels.constData()), pixels.size()));
    }
    out.append(char(0x3b));
    return out;
}
