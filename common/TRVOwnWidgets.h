#pragma once

#include <QtCore/qglobal.h>

QT_BEGIN_NAMESPACE
class QObject;
class QWidget;
QT_END_NAMESPACE

/*!
 * The library's own windows (popups, the bubble). Their widgets are never host operations: a
 * host policy for a text-less button of its own ("%--QPushButton-") must not count or fire when
 * the user closes a popup with its round close button.
 *
 * A list rather than a mark on the widget: the tracker asks at every Show event of the
 * application, and while no popup is open the answer costs one test of an empty list. The web
 * module keeps a list of its own (its objects are copies), so the library adds the module's
 * popups itself where it receives them.
 */
class TRVOwnWidgets
{
public:
    //! Adds \a window until it is destroyed; a second call does nothing.
    static void add(QWidget *window);
    //! Whether \a obj is, or lies inside, one of the library's windows (or a window they own).
    static bool holds(const QObject *obj);
};
