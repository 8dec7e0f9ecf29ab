#pragma once

#include "TRVBaseControl.h"

/*!
 * Actions: takes every shown widget (so its destruction is noticed) but
 * filters the widget's actions instead of the widget. An operation begins
 * only with a shortcut event on the action, so an action triggered with the
 * mouse is not reported here.
 */
class TRVActionControl : public TRVBaseControl
{
    Q_OBJECT

public:
    explicit TRVActionControl(TRVControlManger *manager);

    QStringList controlKeys() const override;
    bool acceptsControl(QObject *obj) const override;
    QString controlText(QObject *obj) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void addControl(QObject *obj) override;

private Q_SLOTS:
    void dotriggered();
};
