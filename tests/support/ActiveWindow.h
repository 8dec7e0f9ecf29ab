#pragma once

// The window a test's input goes to: shown and made the active one, as the user's click on it would.

#include <QtTest/QtTest>
#include <QtWidgets/QWidget>

namespace TrvTest {

//! Shows \a window and activates it; false when the window system did not make it active within QtTest's wait.
inline bool showActive(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace TrvTest
