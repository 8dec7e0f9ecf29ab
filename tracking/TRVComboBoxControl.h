#pragma once

#include "TRVBaseControl.h"

//! Combo boxes: an operation begins at a mouse release on the box (or, when keyboard operations
//! are tracked, at a key press on it) and ends when its current text changes.
class TRVComboBoxControl : public TRVBaseControl
{
    Q_OBJECT

public:
    explicit TRVComboBoxControl(TRVControlManger *manager);

    bool acceptsControl(QObject *obj) const override;
    QString controlText(QObject *obj) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void addControl(QObject *obj) override;
    bool keyOperationContinues(QObject *obj) const override;

private Q_SLOTS:
    //! The key reads the text from the combo box again.
    void doComboBoxChanged(const QString &text);
};
