#include "TRVComboBoxControl.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractItemView>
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
    auto *comboBox = qobject_cast<QComboBox *>(watched);
    if (!comboBox) {
        // The open list of a box, filtered from its first release on.
        if (event->type() == QEvent::Hide)
            listHidden(watched);
    } else if (event->type() == QEvent::MouseButtonRelease) {
        beginOperation(watched);
    } else if (event->type() == QEvent::KeyPress && tracksKeyboard()) {
        if (mayChooseItem(comboBox, static_cast<QKeyEvent *>(event)))
            beginKeyOperation(watched);
    }
    return TRVBaseControl::eventFilter(watched, event);
}

void TRVComboBoxControl::userInput(QObject *receiver, QEvent *event)
{
    ++m_inputSerial;
    if (event->type() != QEvent::MouseButtonRelease)
        return;
    QWidget *list = QApplication::activePopupWidget();
    if (!list)
        return;
    auto *comboBox = qobject_cast<QComboBox *>(list->parentWidget());
    // The box's own list (a host's popup may have a box as its parent); the class is Qt's, by
    // name, since Qt does not export it. view() makes no list here: the box has one open.
    if (!comboBox || !watches(comboBox) || !list->inherits("QComboBoxPrivateContainer"))
        return;
    QAbstractItemView *view = comboBox->view();
    if (!view || receiver != view->viewport() || view->window() != list)
        return;
    // Whether Qt takes this release as a choice (not the one that ends the click that opened
    // the list, say) shows only afterwards: the list hides, and the change follows.
    beginListOperation(comboBox, m_inputSerial);
    list->installEventFilter(this);
}

void TRVComboBoxControl::listHidden(QObject *list)
{
    // Hidden by the release that began the choice: the item is chosen next, and the box's
    // activated() ends the choice. Hidden otherwise (Escape, a click elsewhere, the program):
    // nothing was chosen in it.
    if (auto *comboBox = qobject_cast<QComboBox *>(list->parent()))
        dropChoiceOperations(comboBox, m_inputSerial, false);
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
    auto *comboBox = static_cast<QComboBox *>(obj);
    connect(comboBox, &QComboBox::currentTextChanged, this, &TRVComboBoxControl::doComboBoxChanged);
    // Emitted once the user's choice is over, after the change it made, if any: a choice of the
    // current item changed nothing, and its entry goes rather than wait for a later change.
    connect(comboBox, QOverload<int>::of(&QComboBox::activated), this,
            [this, comboBox] { dropChoiceOperations(comboBox, 0, true); });
}

void TRVComboBoxControl::doComboBoxChanged(const QString &text)
{
    Q_UNUSED(text)
    endOperation(sender());
}
