// The image popup from the display's choice until it is on screen: its picture decoded on the
// GUI thread, inside the click (as up to 1.2), over decoded on a worker while the event loop runs.
// Beside each, how long the GUI thread itself is held in that time.
#include "BenchCommon.h"

#include "TRVOperationGraphPopup.h"
#include "TRVPictureDecoder.h"

#include <QtCore/QBuffer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QTest>

namespace {

// A photograph-like picture of the popup's size: noise over a gradient, so that it compresses as
// a photograph does, not as a plain colour.
QByteArray pictureBytes(const char *format)
{
    QImage image(TRVMessagePopup::PopupWidth, TRVMessagePopup::PopupHeight, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random.bounded(48));
            line[x] = qRgb((x * 255 / image.width() + noise) & 0xff, (y * 255 / image.height() + noise) & 0xff, 160);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

struct PopupBench
{
    explicit PopupBench(const char *format)
        : bytes(pictureBytes(format))
        , path(dir.filePath(QStringLiteral("picture.") + QString::fromLatin1(format).toLower()))
    {
    }

    //! The file as a download leaves it (the popup removes it as it closes); false, and said, when it cannot be.
    bool writeFile(benchmark::State &state) const
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
            return true;
        state.SkipWithError("cannot write the picture");
        return false;
    }

    static bool shown(QWidget *popup)
    {
        popup->show();
        return QTest::qWaitForWindowExposed(popup);
    }

    QTemporaryDir dir;
    QByteArray bytes;
    QString path;
};

void onGuiThread(benchmark::State &state, const char *format, bool heldOnly)
{
    PopupBench bench(format);
    Stopwatch watch;
    for (auto _ : state) {
        if (!bench.writeFile(state))
            return;
        watch.start();
        // Decoded in the constructor, on this thread, as the display did.
        auto *popup = new TRVOperationGraphPopup(QStringLiteral("m"), bench.path, QString());
        const double held = watch.seconds();
        const bool visible = PopupBench::shown(popup);
        state.SetIterationTime(heldOnly ? held : watch.seconds());
        delete popup;
        if (!visible) {
            state.SkipWithError("the popup did not show");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void awayFromGuiThread(benchmark::State &state, const char *format, bool heldOnly)
{
    PopupBench bench(format);
    TRVPictureDecoder decoder;
    TRVPictureDecoder::Picture result;
    QEventLoop loop;
    QObject::connect(&decoder, &TRVPictureDecoder::finished, &loop, [&](int, const TRVPictureDecoder::Picture &picture) {
        result = picture;
        loop.quit();
    });
    Stopwatch watch;
    for (auto _ : state) {
        if (!bench.writeFile(state))
            return;
        watch.start();
        decoder.decode(bench.path, QSize(TRVMessagePopup::PopupWidth, TRVMessagePopup::PopupHeight), false);
        double held = watch.seconds();
        // The event loop runs while the worker decodes: the host's time, not the display's.
        loop.exec();
        Stopwatch shownWatch;
        shownWatch.start();
        auto *popup = new TRVOperationGraphPopup(QStringLiteral("m"), result, QString());
        held += shownWatch.seconds();
        const bool visible = result.ok() && PopupBench::shown(popup);
        state.SetIterationTime(heldOnly ? held : watch.seconds());
        delete popup;
        if (!visible) {
            state.SkipWithError(result.ok() ? "the popup did not show" : "the picture was refused");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

void registerPopupBenchmarks(std::vector<Figure> &figures, std::vector<CurveSeries> &)
{
    for (const char *format : {"PNG", "JPEG"}) {
        const std::string name = format;
        configure(benchmark::RegisterBenchmark(("popup/visible/gui/" + name).c_str(), onGuiThread, format, false));
        configure(benchmark::RegisterBenchmark(("popup/visible/away/" + name).c_str(), awayFromGuiThread, format, false));
        configure(benchmark::RegisterBenchmark(("popup/held/gui/" + name).c_str(), onGuiThread, format, true));
        configure(benchmark::RegisterBenchmark(("popup/held/away/" + name).c_str(), awayFromGuiThread, format, true));
        const QString kind = QString::fromLatin1(format);
        figures.push_back({QStringLiteral("Image popup, choice to visible (%1 of 784 x 430): picture decoded away from "
                                          "the GUI thread over decoded on it")
                                   .arg(kind),
                           "popup/visible/away/" + name, "popup/visible/gui/" + name, 1.2,
                           QStringLiteral("the worker's hand-over and the decoding deadline's timer")});
        figures.push_back({QStringLiteral("  GUI thread held in that time (%1): away over on it").arg(kind),
                           "popup/held/away/" + name, "popup/held/gui/" + name, 0,
                           QStringLiteral("what the host's event loop cannot run")});
    }
}
