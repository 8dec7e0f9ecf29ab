#pragma once

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtCore/Qt>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace TrvTest {

/*!
 * The X server's own pointer and keyboard, driven through its XTest extension: the events
 * come from the server as a user's do, so grabs (an open list, a menu), the focus and the
 * stacking of windows apply, which events sent to a widget skip.
 *
 * Each call returns once the server has taken the event; the outcome arrives through Qt's
 * event loop, so tests check it with QTRY_*. Before pointing at a widget, wait until its
 * window is mapped and exposed (shown()), or the server delivers the event elsewhere.
 */
class RealInput
{
public:
    RealInput();
    ~RealInput();
    RealInput(const RealInput &) = delete;
    RealInput &operator=(const RealInput &) = delete;

    //! How long to keep two clicks apart that must not make a double click, for Qt or for a
    //! window manager (openbox's double-click time is 500 ms): a qWait that only separates them.
    static constexpr int ClicksApartMs = 600;

    //! Empty when the display is open and has XTest; else what is missing.
    QString problem() const { return m_problem; }

    //! Whether \a widget's window is mapped and exposed and \a widget visible (waits, bounded).
    static bool shown(QWidget *widget);

    void moveTo(const QPoint &globalPos);
    //! To \a pos in \a widget (its centre when null).
    void moveTo(QWidget *widget, const QPoint &pos = QPoint());
    void press(Qt::MouseButton button = Qt::LeftButton);
    void release(Qt::MouseButton button = Qt::LeftButton);
    //! Moves to \a pos in \a widget (its centre when null), then presses and releases.
    void click(QWidget *widget, const QPoint &pos = QPoint(), Qt::MouseButton button = Qt::LeftButton);
    //! Presses and releases \a key with \a modifiers held, to whichever window has the server's focus.
    void keyClick(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

private:
    void key(unsigned long keysym, bool down);
    void button(Qt::MouseButton button, bool down);
    void sync();

    void *m_display = nullptr; // Display *, kept out of this header: Xlib's macros clash with Qt's names
    QString m_problem;
};

} // namespace TrvTest
