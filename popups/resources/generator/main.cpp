// Draws the popups' artwork: the close-button icons of the three popups and the
// bubble's background panel with its mascot. Usage: trv_popup_artwork <output folder>
// (the folder receives Icons/*.png). Everything is painted here, antialiased, once at
// its own size and once at twice that size as name@2x.png for displays scaled by two.

#include <QtCore/QDir>
#include <QtCore/QList>
#include <QtCore/QTextStream>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>

namespace {

const QColor Ink(43, 58, 85);    // outline of the mascot
const QColor Brand(0, 130, 220); // the product blue
const QColor Screen(31, 45, 72);
const QColor Glow(95, 227, 255);

// The drawings below use the coordinates of the 1x image; \a scale enlarges them.
QImage canvas(int w, int h, int scale)
{
    QImage image(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void begin(QPainter &p, QImage &image, int scale)
{
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (scale != 1)
        p.scale(scale, scale);
}

void drawCross(QPainter &p, QPointF center, qreal halfSpan, qreal width, const QColor &color)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(center + QPointF(-halfSpan, -halfSpan), center + QPointF(halfSpan, halfSpan));
    p.drawLine(center + QPointF(-halfSpan, halfSpan), center + QPointF(halfSpan, -halfSpan));
}

void drawDisc(QPainter &p, QPointF center, qreal radius, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(center, radius, radius);
}

enum class State { Normal, Hover, Pressed };

// 35 x 35: the image popup's round close button, drawn over arbitrary pictures.
QImage graphClose(State state, int scale)
{
    QImage image = canvas(35, 35, scale);
    QPainter p;
    begin(p, image, scale);
    const QPointF c(17.5, 17.5);
    if (state == State::Normal) {
        // A soft light halo keeps the dark cross readable on dark pictures.
        drawCross(p, c, 6.5, 4.6, QColor(255, 255, 255, 80));
        drawCross(p, c, 6.5, 2.4, QColor(77, 77, 77));
    } else {
        drawDisc(p, c, 16.5, state == State::Hover ? QColor(64, 64, 64, 150) : QColor(24, 24, 24, 205));
        p.setPen(QPen(QColor(255, 255, 255, state == State::Hover ? 70 : 40), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 16.0, 16.0);
        drawCross(p, c, 6.5, 2.4, Qt::white);
    }
    p.end();
    return image;
}

// 26 x 26: the web popup's title-bar close button, on a white title bar.
QImage graphTextClose(State state, int scale)
{
    QImage image = canvas(26, 26, scale);
    QPainter p;
    begin(p, image, scale);
    if (state != State::Normal) {
        p.setPen(Qt::NoPen);
        p.setBrush(state == State::Hover ? QColor(0, 0, 0, 20) : QColor(0, 0, 0, 40));
        p.drawRoundedRect(QRectF(0, 0, 26, 26), 3, 3);
    }
    drawCross(p, QPointF(13, 13), 5.0, 1.6, QColor(17, 17, 17));
    p.end();
    return image;
}

// 24 x 24, shown at 12 x 12: the bubble's close button, on the light orange panel.
// 24 x 24, on a plate of its own, so that the cross stands out (above 7:1) whatever the host
// shows behind the bubble's corner, and the plate's rim (4.5:1 on white) shows where to press.
QImage bubbleClose(State state, int scale)
{
    QImage image = canvas(24, 24, scale);
    QPainter p;
    begin(p, image, scale);
    const QColor plate = state == State::Normal ? QColor(255, 255, 255)
                                                : (state == State::Hover ? QColor(235, 235, 235) : QColor(215, 215, 215));
    const QColor cross = state == State::Normal ? QColor(89, 89, 89)
                                                : (state == State::Hover ? QColor(64, 64, 64) : QColor(38, 38, 38));
    drawDisc(p, QPointF(12, 12), 11.5, QColor(118, 118, 118));
    drawDisc(p, QPointF(12, 12), 10.5, plate);
    drawCross(p, QPointF(12, 12), 4.5, 2.2, cross);
    p.end();
    return image;
}

QPainterPath capsule(QPointF from, QPointF to, qreal width)
{
    QPainterPath line(from);
    line.lineTo(to);
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    return stroker.createStroke(line);
}

void fillOutlined(QPainter &p, const QPainterPath &path, const QBrush &brush, qreal outline = 2.4)
{
    p.setPen(QPen(Ink, outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(brush);
    p.drawPath(path);
}

QLinearGradient shell(qreal top, qreal bottom)
{
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, QColor(214, 225, 238));
    return g;
}

// The helper robot standing at the panel's right end, waving towards the text,
// with the idea bulb on its antenna reaching the top edge.
void drawMascot(QPainter &p)
{
    // Shadow on the ground.
    QRadialGradient ground(QPointF(436, 176), 34);
    ground.setColorAt(0, QColor(120, 70, 20, 70));
    ground.setColorAt(1, QColor(120, 70, 20, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawEllipse(QPointF(436, 176), 34, 6);

    // Legs and feet.
    const QBrush legBrush(QColor(176, 190, 208));
    fillOutlined(p, capsule(QPointF(424, 146), QPointF(424, 164), 11), legBrush);
    fillOutlined(p, capsule(QPointF(448, 146), QPointF(448, 164), 11), legBrush);
    QPainterPath feet;
    feet.addRoundedRect(QRectF(410, 162, 24, 13), 6.5, 6.5);
    feet.addRoundedRect(QRectF(438, 162, 24, 13), 6.5, 6.5);
    fillOutlined(p, feet, Brand);

    // Arm behind the body, hanging down.
    fillOutlined(p, capsule(QPointF(464, 108), QPointF(474, 134), 12), QBrush(shell(100, 140)));
    fillOutlined(
            p,
            [] {
                QPainterPath h;
                h.addEllipse(QPointF(475, 138), 7.5, 7.5);
                return h;
            }(),
            Brand);

    // Body with the chest light.
    QPainterPath body;
    body.addRoundedRect(QRectF(404, 94, 64, 58), 22, 22);
    fillOutlined(p, body, QBrush(shell(94, 152)));
    QRadialGradient chest(QPointF(433, 119), 11);
    chest.setColorAt(0, QColor(120, 205, 255));
    chest.setColorAt(1, Brand);
    fillOutlined(
            p,
            [] {
                QPainterPath h;
                h.addEllipse(QPointF(436, 122), 9.5, 9.5);
                return h;
            }(),
            chest, 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QPointF(432.5, 118.5), 3, 2.2);

    // Waving arm in front, raised towards the text.
    fillOutlined(p, capsule(QPointF(410, 110), QPointF(388, 88), 12), QBrush(shell(84, 116)));
    fillOutlined(
            p,
            [] {
                QPainterPath h;
                h.addEllipse(QPointF(385, 84), 8, 8);
                return h;
            }(),
            Brand);
    // Motion marks beside the waving hand.
    p.setPen(QPen(QColor(Brand.red(), Brand.green(), Brand.blue(), 150), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(366, 66, 22, 22), 100 * 16, 70 * 16);
    p.drawArc(QRectF(360, 60, 34, 34), 105 * 16, 60 * 16);

    // Neck.
    fillOutlined(
            p,
            [] {
                QPainterPath n;
                n.addRoundedRect(QRectF(427, 86, 18, 12), 4, 4);
                return n;
            }(),
            QColor(176, 190, 208));

    // Antenna with the glowing bulb; the glow touches the top edge.
    p.setPen(QPen(Ink, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(436, 30), QPointF(436, 16));
    QRadialGradient halo(QPointF(436, 10), 12);
    halo.setColorAt(0, QColor(255, 214, 80, 170));
    halo.setColorAt(1, QColor(255, 214, 80, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(QPointF(436, 10), 12, 12);
    QRadialGradient bulb(QPointF(434, 8), 7);
    bulb.setColorAt(0, QColor(255, 246, 190));
    bulb.setColorAt(1, QColor(255, 196, 40));
    fillOutlined(
            p,
            [] {
                QPainterPath b;
                b.addEllipse(QPointF(436, 11), 6, 6);
                return b;
            }(),
            bulb, 2.0);

    // Ears.
    QPainterPath ears;
    ears.addRoundedRect(QRectF(389, 47, 10, 24), 4, 4);
    ears.addRoundedRect(QRectF(473, 47, 10, 24), 4, 4);
    fillOutlined(p, ears, Brand);

    // Head and face screen.
    QPainterPath head;
    head.addRoundedRect(QRectF(396, 28, 80, 62), 24, 24);
    fillOutlined(p, head, QBrush(shell(28, 90)));
    QLinearGradient screen(0, 38, 0, 80);
    screen.setColorAt(0, Screen.lighter(130));
    screen.setColorAt(1, Screen);
    QPainterPath face;
    face.addRoundedRect(QRectF(406, 39, 60, 41), 17, 17);
    fillOutlined(p, face, screen, 2.0);
    // Screen gloss.
    p.setPen(QPen(QColor(255, 255, 255, 60), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(411, 43, 50, 30), 105 * 16, 50 * 16);

    // Happy eyes, smile and cheeks.
    p.setPen(QPen(Glow, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(417, 51, 13, 11), 20 * 16, 140 * 16);
    p.drawArc(QRectF(442, 51, 13, 11), 20 * 16, 140 * 16);
    p.setPen(QPen(Glow, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(427, 59, 18, 12), 200 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 128, 150, 150));
    p.drawEllipse(QPointF(416, 70), 4.5, 3);
    p.drawEllipse(QPointF(456, 70), 4.5, 3);
}

// 504 x 182, stretched onto the 252 x 91 bubble: a light orange rounded panel
// from about (8, 52) to (480, 171) with the mascot at its right end.
QImage bubbleBackground(State state, int scale)
{
    QColor fill(255, 231, 202);
    if (state == State::Hover)
        fill = QColor(242, 219, 191);
    else if (state == State::Pressed)
        fill = QColor(229, 207, 181);

    QImage image = canvas(504, 182, scale);
    QPainter p;
    begin(p, image, scale);
    const QRectF panel(8, 52, 472, 119);

    // Soft shadow below the panel.
    p.setPen(Qt::NoPen);
    for (int i = 6; i >= 1; --i) {
        p.setBrush(QColor(150, 90, 30, 7));
        p.drawRoundedRect(panel.adjusted(-i * 0.8, -i * 0.4 + 2, i * 0.8, i * 0.8 + 2), 20 + i, 20 + i);
    }

    p.setPen(QPen(fill.darker(112), 2.0));
    p.setBrush(fill);
    p.drawRoundedRect(panel, 20, 20);
    // Light edge along the top.
    p.setPen(QPen(QColor(255, 255, 255, 110), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(panel.left() + 22, panel.top() + 3), QPointF(panel.right() - 110, panel.top() + 3));

    drawMascot(p);
    p.end();
    return image;
}

bool save(const QImage &image, const QString &path)
{
    const bool ok = image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
    QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << path << '\n';
    return ok;
}

// A contact sheet for reviewing the artwork: every image magnified on a light
// and on a dark ground.
QImage previewSheet(const QList<QImage> &images, int scale)
{
    int w = 0;
    int h = 0;
    for (const QImage &i : images) {
        w = qMax(w, i.width() * scale);
        h += i.height() * scale + 8;
    }
    QImage sheet(w * 2 + 24, h + 8, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(128, 128, 128));
    QPainter p(&sheet);
    int y = 8;
    for (const QImage &i : images) {
        const QRect r(8, y, i.width() * scale, i.height() * scale);
        p.fillRect(r, Qt::white);
        p.drawImage(r, i);
        p.fillRect(r.translated(w + 8, 0), QColor(40, 40, 40));
        p.drawImage(r.translated(w + 8, 0), i);
        y += r.height() + 8;
    }
    return sheet;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--preview")) {
        QList<QImage> icons;
        for (State st : {State::Normal, State::Hover, State::Pressed})
            icons << graphClose(st, 1) << graphTextClose(st, 1) << bubbleClose(st, 1);
        QList<QImage> panels;
        for (State st : {State::Normal, State::Hover, State::Pressed})
            panels << bubbleBackground(st, 1);
        return save(previewSheet(icons, 6), args.at(2) + QStringLiteral("/icons.png"))
                        && save(previewSheet(panels, 2), args.at(2) + QStringLiteral("/panels.png"))
                ? 0
                : 1;
    }
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: trv_popup_artwork <output folder> | --preview <folder>\n";
        return 2;
    }
    const QString icons = args.at(1) + QStringLiteral("/Icons/");
    if (!QDir().mkpath(icons))
        return 1;

    bool ok = true;
    for (int scale : {1, 2}) {
        const QString ext = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png");
        const struct
        {
            State state;
            const char *suffix;
        } states[] = {{State::Normal, ""}, {State::Hover, "-hover"}, {State::Pressed, "-pressed"}};
        for (const auto &s : states) {
            const QString suffix = QLatin1String(s.suffix);
            ok &= save(bubbleBackground(s.state, scale), icons + QStringLiteral("bubbleBackground") + suffix + ext);
            ok &= save(bubbleClose(s.state, scale), icons + QStringLiteral("close-bubble") + suffix + ext);
        }
        ok &= save(graphClose(State::Normal, scale), icons + QStringLiteral("close-normal-graph") + ext);
        ok &= save(graphClose(State::Hover, scale), icons + QStringLiteral("close-hover-graph") + ext);
        ok &= save(graphClose(State::Pressed, scale), icons + QStringLiteral("close-pressed-graph") + ext);
        ok &= save(graphTextClose(State::Normal, scale), icons + QStringLiteral("close-normal-graphtext") + ext);
        ok &= save(graphTextClose(State::Hover, scale), icons + QStringLiteral("close-hover-graphtext") + ext);
        ok &= save(graphTextClose(State::Pressed, scale), icons + QStringLiteral("close-pressed-graphtext") + ext);
    }
    return ok ? 0 : 1;
}
