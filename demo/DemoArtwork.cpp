/*
 * Produces the demo's pictures and HTML pages in code, so none of them is read from a file. The
 * still picture is painted over the shared background and returned as PNG bytes, while the
 * animation is drawn frame by frame and then handed to the GIF encoder. The pages are templates
 * into which escaped text is inserted before they are turned into UTF-8. Nothing is kept between
 * calls, so equal arguments draw the same content again.
 */
#include "DemoArtwork.h"

#include "GifEncoder.h"

#include <QtCore/QBuffer>
#include <QtCore/QtMath>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

QImage DemoArtwork::background(const QColor &accent)
{
    // The alpha channel is needed because the panel has rounded corners: what lies outside them
    // keeps the transparent fill.
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, Width, Height);
    gradient.setColorAt(0, accent.lighter(170));
    gradient.setColorAt(1, accent.lighter(115));
    QPainterPath panel;
    panel.addRoundedRect(QRectF(0, 0, Width, Height), 18, 18);
    p.fillPath(panel, gradient);
    // A few soft circles give the picture some depth.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        QColor c = accent.lighter(130 + i * 8);
        c.setAlpha(70);
        p.setBrush(c);
        // The remainder applies to 60 * i, so the height wraps round: i = 4 gives 90 + 240 = 330,
        // and i = 5 gives 90 + 0 = 90 again. The radius shrinks from 70 to 40.
        p.drawEllipse(QPointF(560 + 40 * qCos(i), 90 + 60 * i % 300), 70 - i * 6, 70 - i * 6);
    }
    return image;
}

// Title and text wrap inside fixed rectangles, and what does not fit is cut off, so long strings
// need a look at the result.
QByteArray DemoArtwork::messagePng(const QString &title, const QString &text, const QColor &accent, const QString &action)
{
    QImage image = background(accent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(accent.darker(260));
    QFont big(QStringLiteral("DejaVu Sans"), 30, QFont::Bold);
    p.setFont(big);
    p.drawText(QRect(48, 60, 620, 120), Qt::AlignLeft | Qt::TextWordWrap, title);
    QFont small(QStringLiteral("DejaVu Sans"), 15);
    p.setFont(small);
    p.drawText(QRect(48, 190, 460, 150), Qt::AlignLeft | Qt::TextWordWrap, text);
    // A little bar chart on the right, the demo's "pricing" motif.
    const int bars[] = {60, 110, 85, 150, 130, 190};
    for (int i = 0; i < 6; ++i) {
        // The top is 360 minus the height, so all bars stand on the line y = 360. The last one,
        // 190 high, starts at y = 170. A step of 34 and a width of 24 leave gaps of 10.
        QRectF bar(540 + i * 34, 360 - bars[i], 24, bars[i]);
        p.setBrush(accent.darker(110 + i * 10));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(bar, 4, 4);
    }
    p.setBrush(Qt::white);
    p.setPen(accent.darker(200));
    // A radius of 22 is half the height of 44, which makes the ends full half circles.
    p.drawRoundedRect(QRectF(48, 350, 220, 44), 22, 22);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 13, QFont::Bold));
    p.drawText(QRectF(48, 350, 220, 44), Qt::AlignCenter, action);
    // Painting must be finished before the image is saved below.
    p.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QList<QImage> DemoArtwork::gifFrames()
{
    const QColor accent(64, 140, 200);
    QList<QImage> frames;
    const int count = 10;
    for (int f = 0; f < count; ++f) {
        QImage image(Width, Height, QImage::Format_RGB32);
        image.fill(QColor(236, 244, 252));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false); // flat colours keep the GIF small
        p.setPen(accent.darker(250));
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 26, QFont::Bold));
        p.drawText(QRect(40, 40, 700, 60), Qt::AlignLeft, QStringLiteral("Live totals while you type"));
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        p.drawText(QRect(40, 100, 700, 60), Qt::AlignLeft | Qt::TextWordWrap,
                   QStringLiteral("The query form now recalculates every total as soon as a quantity changes."));
        // Dividing by count - 1 lets t reach exactly 1 in the last frame.
        const double t = double(f) / (count - 1);
        for (int i = 0; i < 8; ++i) {
            // Bars start one after another, each 0.6 behind the one before. In frame 1, t * 8 is
            // about 0.89, so bar 0 is at 0.89 and bar 1 at 0.29 of its height. The last bar is
            // full from frame 6 on, so the final four frames show the finished chart.
            const double grow = qBound(0.0, t * 8 - i * 0.6, 1.0);
            // Full heights lie between 60 and 208: bar 4 gets 60 + 148 = 208, bar 5 gets 60 + 185
            // % 150 = 95.
            const int h = int((60 + (i * 37) % 150) * grow);
            p.fillRect(QRect(60 + i * 80, 390 - h, 56, h), i % 2 ? accent : accent.darker(140));
        }
        p.fillRect(QRect(40, 392, 700, 4), accent.darker(200));
        // Ended before the append, since copying a QImage that is still being painted on makes a
        // deep copy instead of sharing the pixels.
        p.end();
        frames.append(image);
    }
    return frames;
}

QByteArray DemoArtwork::animatedGif()
{
    return GifEncoder::encode(gifFrames(), 180);
}

// The link is placed absolutely, so its position and size do not depend on the text above it.
// Escaping keeps a quote in the address from ending the href attribute; an "&" becomes "&amp;",
// which the browser turns back.
QByteArray DemoArtwork::whatsNewPage(const QString &linkUrl)
{
    const QString html = QStringLiteral(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>What's new</title>
<style>
  body { margin: 0; font-family: "DejaVu Sans", sans-serif; color: #1d2b36; background: #ffffff; }
  header { background: linear-gradient(90deg, #2f80c0, #54b0a0); color: white; padding: 22px 36px; }
  header h1 { margin: 0; font-size: 26px; }
  header p { margin: 6px 0 0; font-size: 14px; opacity: .9; }
  ul { margin: 20px 36px; padding-left: 18px; font-size: 15px; line-height: 1.7; }
  #more { position: absolute; left: 36px; top: 250px; width: 300px; height: 56px; line-height: 56px;
          text-align: center; font-size: 17px; font-weight: bold; color: white; background: #2f80c0;
          border-radius: 28px; text-decoration: none; }
</style></head>
<body>
<header><h1>What's new in this release</h1><p>A web-content message, rendered from a local HTML file.</p></header>
<ul>
  <li>Templates for whole cost breakdowns</li>
  <li>Faster recalculation of large query forms</li>
  <li>Price index updates every morning</li>
</ul>
<a id="more" href="%1">Read the release notes</a>
</body></html>
)")
                                 .arg(linkUrl.toHtmlEscaped());
    return html.toUtf8();
}

// One arg() call fills both places marked %1, the page title and the heading. The title is
// escaped, so "a<b" shows as typed.
QByteArray DemoArtwork::landingPage(const QString &title)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body><h1>%1</h1><p>A page of the demo's file host.</p></body></html>")
            .arg(title.toHtmlEscaped())
            .toUtf8();
}
