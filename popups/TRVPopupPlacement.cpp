#include "TRVPopupPlacement.h"

#include "TRVLogging.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace {

// One axis of keepInside(): start and length of the window against those of the area.
int clampAxis(int start, int length, int areaStart, int areaLength, bool keepEnd)
{
    // Handled apart because the bounds below would cross. A length of 1000 in an area from 0 to
    // 800 starts at -200 with keepEnd, so its end stays visible, and at 0 without.
    if (length > areaLength)
        return keepEnd ? areaStart + areaLength - length : areaStart;
    // For a length of 784 in an area from 0 to 1920 the last start is 1136, so a wanted 1500
    // becomes 1136.
    return qBound(areaStart, start, areaStart + areaLength - length);
}

} // namespace

QPoint TRVPopupPlacement::keepInside(const QRect &wanted, const QRect &area)
{
    if (area.isEmpty())
        return wanted.topLeft();
    return QPoint(clampAxis(wanted.x(), wanted.width(), area.x(), area.width(), true),
                  clampAxis(wanted.y(), wanted.height(), area.y(), area.height(), false));
}

QPoint TRVPopupPlacement::centredOn(const QRect &area, const QSize &size)
{
    // A 784 x 430 window in a 1920 x 1040 area at the origin gets (568, 305).
    const QPoint corner(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    return keepInside(QRect(corner, size), area);
}

QPoint TRVPopupPlacement::besideAnchor(const QRect &wanted, const QRect &screenGeometry, const QRect &available)
{
    // Tested against the whole screen, so a bubble over a taskbar stays put; only one that crosses
    // the edge is moved into the available area.
    if (screenGeometry.contains(wanted))
        return wanted.topLeft();
    return keepInside(wanted, available);
}

QScreen *TRVPopupPlacement::activeScreen()
{
    const QWidget *active = QApplication::activeWindow();
    // A window spanning two screens counts as being on the one that holds its centre.
    if (active)
        return screenAt(active, active->frameGeometry().center());
    return QGuiApplication::primaryScreen();
}

QScreen *TRVPopupPlacement::screenAt(const QWidget *widget, const QPoint &globalPoint)
{
    // Screens of one desktop share its coordinates; a window's own screen says which desktop.
    const QWidget *window = widget ? widget->window() : nullptr;
    // The handle is null until the native window exists; the primary screen then stands in.
    QScreen *own = window && window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    if (!own)
        return QGuiApplication::primaryScreen();
    const QList<QScreen *> siblings = own->virtualSiblings();
    for (QScreen *screen : siblings) {
        if (screen->geometry().contains(globalPoint))
            return screen;
    }
    // Reached when the point lies on none of the screens, such as in a gap between them.
    return own;
}

void TRVPopupPlacement::centreOnActiveScreen(QWidget *popup)
{
    QScreen *screen = activeScreen();
    if (!screen)
        return;
    moveOnto(popup, screen, centredOn(screen->availableGeometry(), popup->frameGeometry().size()));
}

void TRVPopupPlacement::moveOnto(QWidget *popup, QScreen *screen, const QPoint &pos)
{
    if (!popup || !screen)
        return;
    // A screen of another desktop needs the native window moved there first. Made at its place:
    // until the window manager has mapped it, the X server answers a native window's position
    // from where it was made, and so would accessibility tools asking for it.
    if (!popup->windowHandle()) {
        popup->move(pos);
        popup->winId();
    }
    if (QWindow *window = popup->windowHandle()) {
        if (window->screen() != screen)
            window->setScreen(screen);
    }
    qCDebug(lcPopups) << "placing" << popup->metaObject()->className() << "at" << pos << "on" << screen->name()
                      << screen->availableGeometry();
    popup->move(pos);
}
