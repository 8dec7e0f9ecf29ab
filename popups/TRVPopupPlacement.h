#pragma once

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>

QT_BEGIN_NAMESPACE
class QScreen;
class QWidget;
QT_END_NAMESPACE

/*!
 * Where the popups go: the image and web popups centred on the screen the user works on,
 * the bubble beside its anchor but never cut off by the screen's edge.
 *
 * The geometry is computed by pure functions, in the coordinates of one virtual desktop;
 * the rest finds the screens and moves the windows.
 */
class TRVPopupPlacement
{
public:
    /*!
     * The least move that brings \a wanted inside \a area, as its new top-left corner; \a wanted's
     * own corner when it is inside already. A window wider than the area keeps its right edge in
     * it and one taller keeps its top edge, so that the close button in the top right corner
     * stays reachable.
     */
    static QPoint keepInside(const QRect &wanted, const QRect &area);

    //! The top-left corner that centres \a size in \a area, kept inside as keepInside() does.
    static QPoint centredOn(const QRect &area, const QSize &size);

    /*!
     * The bubble's rule: \a wanted stays where it is when it lies fully on the screen
     * (\a screenGeometry); otherwise it moves by the least distance into \a available.
     */
    static QPoint besideAnchor(const QRect &wanted, const QRect &screenGeometry, const QRect &available);

    //! The screen of the application's active window; the primary screen when there is none.
    static QScreen *activeScreen();

    //! The screen under \a globalPoint among the screens that \a widget's window shares a desktop with.
    static QScreen *screenAt(const QWidget *widget, const QPoint &globalPoint);

    //! Centres the top-level \a popup on activeScreen(); called before it is first shown.
    static void centreOnActiveScreen(QWidget *popup);

    //! Moves the top-level \a popup to \a pos on \a screen (before it is shown).
    static void moveOnto(QWidget *popup, QScreen *screen, const QPoint &pos);
};
