/*
 * Reports actions triggered by shortcut: the event filter pushes the action as pending, and its
 * triggered() signal, which follows, pops and reports it. Widgets are registered only as holders
 * of actions.
 */
#include "TRVActionControl.h"

#include <QtCore/QEvent>
#include <QAction>
#include <QtWidgets/QWidget>

TRVActionControl::TRVActionControl(TRVControlManger *manager)
    : TRVBaseControl(manager)
{
}

QStringList TRVActionControl::controlKeys() const
{
    // The base would list keys of the registered widgets, which are not actions.
    return QStringList();
}

bool TRVActionControl::acceptsControl(QObject *obj) const
{
    return obj && obj->isWidgetType();
}

QString TRVActionControl::controlText(QObject *obj) const
{
    if (auto *action = qobject_cast<QAction *>(obj))
        return action->text();
    return QString();
}

bool TRVActionControl::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Shortcut && qobject_cast<QAction *>(watched))
        beginOperation(watched);
    return TRVBaseControl::eventFilter(watched, event);
}

void TRVActionControl::addControl(QObject *obj)
{
    TRVBaseControl::addControl(obj);
    // The base call is still needed for the index and the destroyed() connection; only its filter
    // is undone.
    obj->removeEventFilter(this);
    auto *widget = qobject_cast<QWidget *>(obj);
    if (!widget)
        return;
    // Only the actions the widget holds now; one connection per holding widget.
    const QList<QAction *> actions = widget->actions();
    for (QAction *action : actions) {
        action->installEventFilter(this);
        // An action in two widgets calls the slot twice; the first call takes the pending entry,
        // so the second finds no match.
        connect(action, &QAction::triggered, this, &TRVActionControl::dotriggered);
    }
}

void TRVActionControl::dotriggered()
{
    endOperation(sender());
}
