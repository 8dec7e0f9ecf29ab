/*
 * Sends pointer and keyboard input to the X server through the XTest extension, so that the server
 * itself makes the events. The constructor opens a connection and keeps it only when the server
 * has XTest; otherwise m_problem says what is missing and the input calls return without sending.
 * Public input calls are built from small private helpers and finish with an XSync round trip.
 * Positions in a widget are turned into root window coordinates before the pointer moves.
 */
#include "RealInput.h"

#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

// After Qt's headers: Xlib defines names such as None, Bool and KeyPress as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace TrvTest {

namespace {

Display *display(void *handle)
{
    return static_cast<Display *>(handle);
}

unsigned long keysymOf(Qt::Key key)
{
    // Letters and digits run in sequence in both Qt's key codes and X's keysyms, so an offset is
    // enough: Qt::Key_C is 2 past Qt::Key_A and gives XK_a + 2, which is XK_c. The lower-case
    // keysym names the key itself; a capital takes Qt::ShiftModifier in keyClick().
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    switch (key) {
    case Qt::Key_Down:
        return XK_Down;
    case Qt::Key_Up:
        return XK_Up;
    case Qt::Key_Left:
        return XK_Left;
    case Qt::Key_Right:
        return XK_Right;
    case Qt::Key_Return:
        return XK_Return;
    case Qt::Key_Enter:
        return XK_KP_Enter;
    case Qt::Key_Escape:
        return XK_Escape;
    case Qt::Key_Space:
        return XK_space;
    case Qt::Key_Tab:
        return XK_Tab;
    case Qt::Key_F4:
        return XK_F4;
    default:
        return 0;
    }
}

} // namespace

RealInput::RealInput()
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        m_problem = QStringLiteral("no X display (DISPLAY=%1)").arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
        return;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        m_problem = QStringLiteral("the X server has no XTest extension");
        // The destructor closes only m_display, which stays null on this path, so the connection
        // has to be closed here.
        XCloseDisplay(d);
        return;
    }
    m_display = d;
}

RealInput::~RealInput()
{
    if (m_display)
        XCloseDisplay(display(m_display));
}

// Each of the two waits has Qt Test's default limit of 5 s, so the call can take about 10 s before
// it returns false.
bool RealInput::shown(QWidget *widget)
{
    QWidget *window = widget->window();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    // Exposed means mapped and drawn; the widget itself must be visible too.
    return QTest::qWaitFor([widget] { return widget->isVisible() && widget->window()->windowHandle()->isExposed(); });
}

void RealInput::sync()
{
    // Once this returns, the server has processed every event sent before.
    XSync(display(m_display), False);
}

void RealInput::moveTo(const QPoint &globalPos)
{
    if (!m_display)
        return;
    // Screen -1: the screen the pointer is on; the tests' display has one.
    XTestFakeMotionEvent(display(m_display), -1, globalPos.x(), globalPos.y(), CurrentTime);
    sync();
}

void RealInput::moveTo(QWidget *widget, const QPoint &pos)
{
    if (!m_display)
        return;
    // Where the server has the window, not where Qt believes it is: under a window manager
    // Qt's position of a window it moved before mapping may lag behind (or stay at 0,0).
    QWidget *window = widget->window();
    // A null pos is (0, 0), so the top left pixel cannot be asked for: it means the centre, (49,
    // 19) in a widget of 100 x 40.
    const QPoint inWindow = widget->mapTo(window, pos.isNull() ? widget->rect().center() : pos);
    Display *d = display(m_display);
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, static_cast<Window>(window->winId()), DefaultRootWindow(d), inWindow.x(),
                               inWindow.y(), &x, &y, &child)) {
        const QPoint global = widget->mapToGlobal(pos.isNull() ? widget->rect().center() : pos);
        x = global.x();
        y = global.y();
    }
    moveTo(QPoint(x, y));
}

void RealInput::button(Qt::MouseButton which, bool down)
{
    if (!m_display)
        return;
    // X counts the buttons 1 left, 2 middle, 3 right; any other Qt button is sent as 1.
    unsigned int number = 1;
    if (which == Qt::MiddleButton)
        number = 2;
    else if (which == Qt::RightButton)
        number = 3;
    XTestFakeButtonEvent(display(m_display), number, down ? True : False, CurrentTime);
    sync();
}

void RealInput::press(Qt::MouseButton which)
{
    button(which, true);
}

void RealInput::release(Qt::MouseButton which)
{
    button(which, false);
}

void RealInput::click(QWidget *widget, const QPoint &pos, Qt::MouseButton which)
{
    moveTo(widget, pos);
    press(which);
    release(which);
}

void RealInput::key(unsigned long keysym, bool down)
{
    // XTest takes a keycode, so the keysym is looked up in the keyboard mapping; if no key carries
    // it, nothing is sent. This helper neither checks m_display nor syncs: keyClick() does both.
    const KeyCode code = XKeysymToKeycode(display(m_display), keysym);
    if (code == 0)
        return;
    XTestFakeKeyEvent(display(m_display), code, down ? True : False, CurrentTime);
}

void RealInput::keyClick(Qt::Key which, Qt::KeyboardModifiers modifiers)
{
    const unsigned long keysym = keysymOf(which);
    // Tested before the display, so a key missing from keysymOf() aborts the test even where no X
    // server is present.
    if (keysym == 0)
        qFatal("RealInput: no key symbol for Qt key 0x%x", unsigned(which));
    if (!m_display)
        return;
    if (modifiers & Qt::ControlModifier)
        key(XK_Control_L, true);
    if (modifiers & Qt::ShiftModifier)
        key(XK_Shift_L, true);
    if (modifiers & Qt::AltModifier)
        key(XK_Alt_L, true);
    key(keysym, true);
    key(keysym, false);
    // The modifiers go up in the reverse of the order they went down. The server keeps key state
    // between calls, so one left down would alter the input that follows.
    if (modifiers & Qt::AltModifier)
        key(XK_Alt_L, false);
    if (modifiers & Qt::ShiftModifier)
        key(XK_Shift_L, false);
    if (modifiers & Qt::ControlModifier)
        key(XK_Control_L, false);
    sync();
}

} // namespace TrvTest
