#pragma once

#include "TRVBaseControl.h"

/*!
 * The host's own controls (IMRVCustomControl): the host sends
 * TRV::CustomOperationBeginEvent and TRV::CustomOperationEndEvent to the
 * control around one operation.
 */
class TRVCustomControl : public TRVBaseControl
{
public:
    explicit TRVCustomControl(TRVControlManger *manager);

    bool acceptsControl(QObject *obj) const override;
    QString controlText(QObject *obj) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
