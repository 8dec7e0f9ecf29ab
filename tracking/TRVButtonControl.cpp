#include "TRVButtonControl.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

namespace {

// The keys on which Qt's buttons click, checked before the button handles the event:
// Space (or Select) clicks at its release while the button is down, Enter or Return at
// its press on a push button that is a default or auto-default button.
bool keyClicks(QObject *watched, const QKeyEvent *event)
{
    auto *button = static_cast<QAbstractButton *>(watched);
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
        return event->type() == QEvent::KeyRelease && !event->isAutoRepeat() && button->isDown();
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->type() != QEvent::KeyPress)
            return false;
        if (auto *push = qobject_cast<QPushButton *>(button))
            return push->autoDefault() || push->isDefault();
        return false;
    default:
        return false;
    }
}

// The button a dialog clicks when Enter or Return reaches it from a child that did not take
// the key (a line edit, say): found as the dialog itself finds it.
QPushButton *dialogDefaultButton(QDialog *dialog, const QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return nullptr;
    const bool enter = event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return;
    const bool plain = !event->modifiers() || ((event->modifiers() & Qt::KeypadModifier) && event->key() == Qt::Key_Enter);
    if (!enter || !plain)
        return nullptr;
    const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->isDefault() && button->isVisible())
            return button->isEnabled() ? button : nullptr;
    }
    return nullptr;
}

} // namespace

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
        // Not for a dialog that is filtered only for its Enter key.
        if (qobject_cast<QAbstractButton *>(watched))
            beginOperation(watched);
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (!tracksKeyboard())
            break;
        if (auto *dialog = qobject_cast<QDialog *>(watched)) {
            if (QPushButton *button = dialogDefaultButton(dialog, static_cast<QKeyEvent *>(event)))
                beginKeyOperation(button);
        } else if (keyClicks(watched, static_cast<QKeyEvent *>(event))) {
            beginKeyOperation(watched);
        }
        break;
    default:
        break;
    }
    return TRVBaseControl::eventFilter(watched, event);
}

void TRVButtonControl::addControl(QObject *obj)
{
    TRVBaseControl::addControl(obj);
    // acceptsControl() lets only buttons in.
    connect(static_cast<QAbstractButton *>(obj), &QAbstractButton::clicked, this, &TRVButtonControl::onChilde);
    // Enter in a dialog clicks its default button from wherever the focus is: the key reaches
    // the dialog, not the button.
    if (tracksKeyboard() && qobject_cast<QPushButton *>(obj)) {
        if (auto *dialog = qobject_cast<QDialog *>(static_cast<QWidget *>(obj)->window()))
            dialog->installEventFilter(this);
    }
}

void TRVButtonControl::doRemoveControl(QObject *obj)
{
    TRVBaseControl::doRemoveControl(obj);
}

void TRVButtonControl::onChilde()
{
    endOperation(sender());
}
