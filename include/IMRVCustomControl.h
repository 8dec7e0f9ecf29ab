#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

/*!
 * Implemented by the host's own controls (a QObject subclass that lists it in
 * Q_INTERFACES). The host sends such a control TRV::CustomOperationBeginEvent
 * when an operation on it begins and TRV::CustomOperationEndEvent when it ends.
 */
class IMRVCustomControl
{
public:
    virtual ~IMRVCustomControl() = default;
    //! The text that names the control in operation keys.
    virtual QString customText() const = 0;
};

#define IMRVCustomControl_iid "org.trv.IMRVCustomControl/1.0"
Q_DECLARE_INTERFACE(IMRVCustomControl, IMRVCustomControl_iid)
