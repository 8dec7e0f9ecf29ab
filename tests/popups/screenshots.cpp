// Grabs the image popup and the web popup for the documentation.
// Usage: trv_popup_screenshots <output folder>; run under a (virtual) display.

#include "PopupTestSupport.h"
#include "TestEnvironment.h"
#include "TRVOperationGraphPopup.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtWidgets/QApplication>

namespace {

// A sample message picture: what a host's marketing image might look like.
QImage samplePicture()
{
    // The image starts transparent, so the corners outside the rounded card stay see-through in
    // the saved PNG.
    QImage image(784, 430, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 784, 430);
    ground.setColorAt(0, QColor(0, 130, 220));
    ground.setColorAt(1, QColor(20, 60, 140));
    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, 784, 430), 14, 14);
    p.fillPath(card, ground);
    // Clipping to the card keeps the two large circles, which reach beyond the right and lower
    // edges, inside the rounded shape.
    p.setClipPath(card);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawEllipse(QPointF(650, 80), 220, 220);
    p.drawEllipse(QPointF(720, 400), 160, 160);
    p.setBrush(QColor(255, 200, 61));
    p.drawRoundedRect(QRectF(60, 300, 190, 52), 26, 26);
    p.setPen(Qt::white);
    QFont big = p.font();
    // The font size is set in pixels, so the text keeps its proportion to the fixed picture at any
    // display resolution.
    big.setPixelSize(42);
    big.setBold(true);
    p.setFont(big);
    p.drawText(QRectF(60, 110, 680, 60), QStringLiteral("New: batch price check"));
    QFont small = big;
    small.setPixelSize(22);
    small.setBold(false);
    p.setFont(small);
    p.drawText(QRectF(60, 185, 600, 80), Qt::TextWordWrap,
               QStringLiteral("Compare every item of a bill against the current price library in one step."));
    p.setPen(QColor(20, 60, 140));
    small.setBold(true);
    p.setFont(small);
    p.drawText(QRectF(60, 300, 190, 52), Qt::AlignCenter, QStringLiteral("Try it now"));
    return image;
}

// The last paragraph is 2000 pixels high to make the page longer than the popup. The link is there
// for its look; nothing here clicks it.
const char *samplePage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body { font-family: sans-serif; margin: 0; padding: 18px 28px; color: #262626; }
h2 { color: #0082dc; margin: 4px 0 12px; font-size: 22px; }
li { margin: 6px 0; font-size: 15px; }
a.button { display: inline-block; margin-top: 14px; padding: 10px 22px; border-radius: 18px;
           background: #0082dc; color: white; text-decoration: none; font-weight: bold; }
</style></head><body>
<h2>What is new in this release</h2>
<ul>
<li>Batch price check compares a whole bill with the price library.</li>
<li>Quantity take-off now remembers the last drawing scale.</li>
<li>Faster opening of large projects.</li>
</ul>
<a class="button" href="http://127.0.0.1:9/release-notes">Read the release notes</a>
<p style="height: 2000px">A long page shows no scroll bar.</p>
</body></html>)";

// Reports each path on standard output whether or not it was written, and returns the outcome for
// the exit code.
bool save(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path);
    QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << path << '\n';
    return ok;
}

} // namespace

// Returns 2 for a wrong argument count or a missing web popup, 1 when a file, a wait or a grab
// failed, and 0 when both pictures were written. The output folder is not created here, so it has
// to exist.
int main(int argc, char **argv)
{
    TrvTest::prepareProcess("trv_popup_screenshots");
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Holds the input files for both popups and removes them on return, so it has to outlive the
    // popups that read them.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("message.png"));
    const QString page = dir.filePath(QStringLiteral("message.html"));
    if (!samplePicture().save(picture) || !PopupTest::writeFile(page, samplePage))
        return 1;

    // Failures are gathered with &=, which still evaluates the right side, so a failed wait does
    // not keep the later pictures from being taken.
    bool ok = true;
    auto imagePopup = new TRVOperationGraphPopup(QStringLiteral("1"), picture, QString());
    imagePopup->show();
    ok &= QTest::qWaitForWindowExposed(imagePopup);
    // Exposure only says that the window is on screen; the extra 200 ms let it finish painting
    // before the grab.
    QTest::qWait(200);
    ok &= save(imagePopup, out + QStringLiteral("/image-popup.png"));
    delete imagePopup;

    QWidget *webPopup = PopupTest::newWebPopup(QStringLiteral("2"), QStringLiteral("Release notes"), QString(), page);
    if (!webPopup)
        return 2;
    // The spy is connected before the popup is shown, and its wait() runs the event loop until
    // loadFinished arrives or 30 s have passed.
    QSignalSpy loaded(webPopup->findChild<QWebEngineView *>()->page(), SIGNAL(loadFinished(bool)));
    webPopup->show();
    ok &= loaded.wait(30000);
    // A loaded page is not yet a drawn one: rendering happens in another process, so the grab
    // waits a second longer to avoid an empty picture.
    QTest::qWait(1000);
    ok &= save(webPopup, out + QStringLiteral("/web-popup.png"));
    delete webPopup;
    return ok ? 0 : 1;
}
