#pragma once

#include "TRVBaseControl.h"

/*!
 * Combo boxes: an operation begins at a mouse release on the box, at a mouse release in its
 * open list (or, when keyboard operations are tracked, at a key press on it) and ends when its
 * current text changes. A choice in the list that changes nothing reports nothing and leaves
 * nothing behind that a later change by the program would complete in the user's name.
 */
class TRVComboBoxControl : public TRVBaseControl
{
    Q_OBJECT

public:
    explicit TRVComboBoxControl(TRVControlManger *manager);

    bool acceptsControl(QObject *obj) const override;
    QString controlText(QObject *obj) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    //! Every mouse button, wheel and key event of the application, before its receiver sees it.
    void userInput(QObject *receiver, QEvent *event);

protected:
    void addControl(QObject *obj) override;
    bool keyOperationContinues(QObject *obj) const override;

private Q_SLOTS:
    //! The key reads the text from the combo box again.
    void doComboBoxChanged(const QString &text);

private:
    void listHidden(QObject *list);

    // Numbers the user's input events, so that the list's hiding can tell whether the release
    // that began a choice is the event that hides it.
    quint64 m_inputSerial = 0;
};
