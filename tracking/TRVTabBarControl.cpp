#include "TRVTabBarControl.h"

#include <QtCore/QEvent>
#include <QtWidgets/QTabBar>

TRVTabBarControl::TRVTabBarControl(TRVControlManger *manager)
    : TRVBaseControl(manager)
{
}

bool TRVTabBarControl::acceptsControl(QObject *obj) const
{
    return qobject_cast<QTabBar *>(obj) != nullptr;
}

QString TRVTabBarControl::controlText(QObject *obj) const
{
    if (auto *tabBar = qobject_cast<QTabBar *>(obj))
        return tabBar->tabText(tabBar->currentIndex());
    return QString();
}

bool TRVTabBarControl::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress)
        beginOperation(watched);
    return TRVBaseControl::eventFilter(watched, event);
}

void TRVTabBarControl::addControl(QObject *obj)
{
    TRVBaseControl::addControl(obj);
    connect(obj, SIGNAL(currentChanged(int)), this, SLOT(onChilde()));
}

void TRVTabBarControl::doRemoveControl(QObject *obj)
{
    TRVBaseControl::doRemoveControl(obj);
}

void TRVTabBarControl::onChilde()
{
    endOperation(sender());
}
