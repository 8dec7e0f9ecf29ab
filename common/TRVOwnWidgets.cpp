#include "TRVOwnWidgets.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

namespace {

// Only the GUI thread creates and shows widgets.
QSet<const QObject *> &windows()
{
    static QSet<const QObject *> list;
    return list;
}

} // namespace

void TRVOwnWidgets::add(QWidget *window)
{
    if (!window || windows().contains(window))
        return;
    windows().insert(window);
    QObject::connect(window, &QObject::destroyed, [](QObject *gone) { windows().remove(gone); });
}

bool TRVOwnWidgets::holds(const QObject *obj)
{
    if (windows().isEmpty() || !obj || !obj->isWidgetType())
        return false;
    // From the widget's window up through the windows it belongs to: a dialog a popup opens
    // is the popup's too.
    for (const QWidget *w = static_cast<const QWidget *>(obj)->window(); w;) {
        if (windows().contains(w))
            return true;
        const QWidget *parent = w->parentWidget();
        w = parent ? parent->window() : nullptr;
    }
    return false;
}
