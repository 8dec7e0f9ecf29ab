#include "TRVComboBoxControl.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>

namespace {

// In an editable box, typed text changes the current text at every key; only the keys that
// step through the items, or open the list, choose an item there.
bool mayChooseItem(const QComboBox *comboBox, const QKeyEvent *event)
{
    if (!comboBox->isEditable())
        return true;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_F4:
        return true;
    default:
        return false;
    }
}

} // namespace

TRVComboBoxControl::TRVComboBoxControl(TRVControlManger *manager)
    : TRVBaseControl(manager)
{
}

bool TRVComboBoxControl::acceptsControl(QObject *obj) const
{
    return qobject_cast<QComboBox *>(obj) != nullptr;
}

QString TRVComboBoxControl::controlText(QObject *obj) const
{
    if (auto *comboBox = qobject_cast<QComboBox *>(obj))
        return comboBox->currentText();
    return QString();
}

bool TRVComboBoxControl::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        beginOperation(watched);
    } else if (event->type() == QEvent::KeyPress && tracksKeyboard()) {
        if (mayChooseItem(static_cast<QComboBox *>(watched), static_cast<QKeyEvent *>(event)))
            beginKeyOperation(watched);
    }
    return TRVBaseControl::eventFilter(watched, event);
}

bool TRVComboBoxControl::keyOperationContinues(QObject *obj) const
{
    // The key opened the list: the item chosen there ends the operation, as after a mouse release.
    for (QObject *o = QApplication::activePopupWidget(); o; o = o->parent()) {
        if (o == obj)
            return true;
    }
    return false;
}

void TRVComboBoxControl::addControl(QObject *obj)
{
    TRVBaseControl::addControl(obj);
    // acceptsControl() lets only combo boxes in.
    connect(static_cast<QComboBox *>(obj), &QComboBox::currentTextChanged, this, &TRVComboBoxControl::doComboBoxChanged);
}

void TRVComboBoxControl::doComboBoxChanged(const QString &text)
{
    Q_UNUSED(text)
    endOperation(sender());
}
