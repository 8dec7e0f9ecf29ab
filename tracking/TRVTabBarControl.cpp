#include "TRVTabBarControl.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

namespace {

// The keys by which a tab widget changes its page from anywhere inside it.
bool switchesPage(const QKeyEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

} // namespace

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
    if (event->type() == QEvent::MouseButtonPress) {
        // Not for a tab widget that is filtered only for its page keys.
        if (qobject_cast<QTabBar *>(watched))
            beginOperation(watched);
    } else if (event->type() == QEvent::KeyPress && tracksKeyboard()) {
        // The bar's own arrow keys, or the tab widget's page keys, which reach the widget
        // from the focused child of the page and never pass the bar.
        if (auto *tabWidget = qobject_cast<QTabWidget *>(watched)) {
            if (switchesPage(static_cast<QKeyEvent *>(event)))
                beginKeyOperation(tabWidget->tabBar());
        } else {
            beginKeyOperation(watched);
        }
    }
    return TRVBaseControl::eventFilter(watched, event);
}

void TRVTabBarControl::addControl(QObject *obj)
{
    TRVBaseControl::addControl(obj);
    // acceptsControl() lets only tab bars in.
    connect(static_cast<QTabBar *>(obj), &QTabBar::currentChanged, this, &TRVTabBarControl::onChilde);
    if (tracksKeyboard()) {
        if (auto *tabWidget = qobject_cast<QTabWidget *>(obj->parent()))
            tabWidget->installEventFilter(this);
    }
}

void TRVTabBarControl::doRemoveControl(QObject *obj)
{
    TRVBaseControl::doRemoveControl(obj);
}

void TRVTabBarControl::onChilde()
{
    endOperation(sender());
}
