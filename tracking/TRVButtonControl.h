#pragma once

#include "TRVBaseControl.h"

//! Buttons: an operation begins at a mouse release or a shortcut on the button (or, when keyboard
//! operations are tracked, at the key that clicks the focused button) and ends at clicked().
class TRVButtonControl : public TRVBaseControl
{
    Q_OBJECT

public:
    explicit TRVButtonControl(TRVControlManger *manager);

    bool acceptsControl(QObject *obj) const override;
    QString controlText(QObject *obj) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void addControl(QObject *obj) override;

protected Q_SLOTS:
    void doRemoveControl(QObject *obj) override;

private Q_SLOTS:
    void onChilde();
};
