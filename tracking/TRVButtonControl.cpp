#include "TRVButtonControl.h"

#include <QtCore/QEvent>
#include <QtWidgets/QAbstractButton>

TRVButtonControl::TRVButtonControl(TRVControlManger *manager)
    : TRVBaseControl(manager)
{
}

bool TRVButtonControl::acceptsControl(QObject *obj) const
{
    return qobject_cast<QAbstractButton *>(obj) != nullptr;
}

QString TRVButtonControl::controlText(QObject *obj) const
{
    if (auto *button = qobject_cast<QAbstractButton *>(obj))
        return button->text();
    return QString();
}

bool TRVButtonControl::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::Shortcut:
        beginOperation(watched);
        break;
    default:
        break;
    }
    return TRVBaseControl::eventFilter(watched, event);
}

void TRVButtonControl::addControl(QObject *obj)
{
    TRVBaseControl::addControl(obj);
    connect(obj, SIGNAL(clicked(bool)), this, SLOT(onChilde()));
}

void TRVButtonControl::doRemoveControl(QObject *obj)
{
    TRVBaseControl::doRemoveControl(obj);
}

void TRVButtonControl::onChilde()
{
    endOperation(sender());
}
