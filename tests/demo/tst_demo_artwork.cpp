// The demo's GIF writer: Qt's own reader must see every frame as it was drawn.
#include "DemoArtwork.h"
#include "GifEncoder.h"
#include "TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

class TestDemoArtwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gifFramesReadBack_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("frames");
        // The smallest possible image, an odd size with several frames, and the size of a real
        // popup.
        QTest::newRow("one pixel") << 1 << 1 << 1;
        QTest::newRow("odd size, many codes") << 97 << 61 << 3;
        QTest::newRow("popup size") << 784 << 430 << 2;
    }
    void gifFramesReadBack()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, frames);
        // Noisy frames from the palette's own colours: the LZW table fills and resets many times.
        QList<QImage> images;
        // A fixed seed: every run draws the same frames, so a failure can be repeated.
        quint32 noise = 7;
        for (int f = 0; f < frames; ++f) {
            QImage image(width, height, QImage::Format_RGB32);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Unsigned arithmetic wraps by definition. The value is taken from the upper
                    // bits, as the low bits of such a generator repeat after a few steps.
                    noise = noise * 1103515245u + 12345u;
                    const int v = (noise >> 16) % 6;
                    // Each channel is 0 to 5 times 51, so it takes one of six levels from 0 to
                    // 255. Adding f shifts the green pattern, which makes successive frames
                    // differ.
                    image.setPixel(x, y, qRgb(v * 51, ((x + f) % 6) * 51, (y % 6) * 51));
                }
            }
            images.append(image);
        }
        QByteArray bytes = GifEncoder::encode(images, 100);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "gif");
        QVERIFY(reader.supportsAnimation());
        for (int f = 0; f < frames; ++f) {
            QImage read;
            QVERIFY2(reader.read(&read), qPrintable(reader.errorString()));
            QCOMPARE(read.size(), QSize(width, height));
            QImage expected = images.at(f).convertToFormat(QImage::Format_RGB32);
            // Both sides are brought to one pixel format, so only the colours are compared.
            QCOMPARE(read.convertToFormat(QImage::Format_RGB32), expected);
        }
        QImage extra;
        // Reading past the last frame must fail, which shows that no extra frame was written.
        QVERIFY(!reader.read(&extra));
    }

    void demoGifAnimates()
    {
        QByteArray bytes = DemoArtwork::animatedGif();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "gif");
        QCOMPARE(reader.imageCount(), DemoArtwork::gifFrames().size());
        QCOMPARE(reader.size(), QSize(DemoArtwork::Width, DemoArtwork::Height));
        // QImageReader reports -1 for an animation that repeats forever.
        QCOMPARE(reader.loopCount(), -1);
    }

    void pngHasPopupSize()
    {
        const QImage image = QImage::fromData(DemoArtwork::messagePng(QStringLiteral("t"), QStringLiteral("x"), Qt::red));
        QCOMPARE(image.size(), QSize(DemoArtwork::Width, DemoArtwork::Height));
    }
};

TRV_TEST_MAIN(TestDemoArtwork)
#include "tst_demo_artwork.moc"
