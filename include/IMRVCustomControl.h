#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

/*!
 * \file IMRVCustomControl.h
 * The interface of a host's own controls that the library tracks.
 */

/*!
 * \brief Implemented by the host's own controls, so that operations on them are tracked.
 *
 * A host control that is neither a button, a combo box nor a tab bar implements this
 * interface in a QObject subclass that lists it in Q_INTERFACES. The library recognises it
 * with qobject_cast, which compares the interface id by name and so works across the
 * library boundary.
 *
 * The host sends the control TRV::CustomOperationBeginEvent when an operation on it
 * begins and TRV::CustomOperationEndEvent when it ends (with QCoreApplication::sendEvent()
 * or postEvent(), on the GUI thread); the pair makes one operation whose key ends with
 * customText(). An end event without a begin event is ignored.
 */
class IMRVCustomControl
{
public:
    //! Destroys the control; the library never deletes host controls.
    virtual ~IMRVCustomControl() = default;
    /*!
     * Called on the GUI thread when an operation on the control ends.
     * \return the text that names the control in operation keys, as policy authors write it.
     */
    virtual QString customText() const = 0;
};

/*!
 * The interface identifier of IMRVCustomControl, compared by qobject_cast. It changes only
 * with an incompatible change of the interface.
 */
#define IMRVCustomControl_iid "org.trv.IMRVCustomControl/1.0"
Q_DECLARE_INTERFACE(IMRVCustomControl, IMRVCustomControl_iid)
