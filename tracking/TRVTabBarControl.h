#pragma once

#include "TRVBaseControl.h"

//! Tab bars: an operation begins at a mouse press on the bar (or, when keyboard operations are
//! tracked, at a key press on the bar or its tab widget) and ends when the current tab changes.
class TRVTabBarControl : public TRVBaseControl
{
    Q_OBJECT

public:
    explicit TRVTabBarControl(TRVControlManger *manager);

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
