#include "TRVComboBoxControl.h"

#include <QtCore/QEvent>
#include <QtWidgets/QComboBox>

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
    if (event->type() == QEvent::MouseButtonRelease)
        beginOperation(watched);
    return TRVBaseControl::eventFilter(watched, event);
}

void TRVComboBoxControl::addControl(QObject *obj)
{
    TRVBaseControl::addControl(obj);
    connect(obj, SIGNAL(currentTextChanged(QString)), this, SLOT(doComboBoxChanged(QString)));
}

void TRVComboBoxControl::doComboBoxChanged(QString text)
{
    Q_UNUSED(text)
    endOperation(sender());
}
