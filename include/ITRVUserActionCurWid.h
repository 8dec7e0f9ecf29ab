#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

/*!
 * \file ITRVUserActionCurWid.h
 * The interface of a host's work windows.
 */

/*!
 * \brief Implemented by the host's work windows, whose name starts every operation key.
 *
 * A host window implements it in a QObject subclass that lists it in Q_INTERFACES. The
 * library finds it with qobject_cast, which compares the interface id by name and so works
 * across the library boundary.
 *
 * The window that was activated last and implements this interface is the current work
 * window; its name is the first component of operation keys. Activating a window that
 * does not implement it leaves the current work window as it is. Sending the window an
 * event of type TRV::CurWidReleaseEvent, or destroying it, makes it stop being current.
 */
class ITRVUserActionCurWid
{
public:
    //! Destroys the window; the library never deletes host windows.
    virtual ~ITRVUserActionCurWid() = default;
    /*!
     * Called on the GUI thread whenever an operation ends while the window is current.
     * \return the work window's name, as policy authors write it into operation keys.
     */
    virtual QString curWidName() const = 0;
};

/*!
 * The interface identifier of ITRVUserActionCurWid, compared by qobject_cast. It changes
 * only with an incompatible change of the interface.
 */
#define ITRVUserActionCurWid_iid "org.trv.ITRVUserActionCurWid/1.0"
Q_DECLARE_INTERFACE(ITRVUserActionCurWid, ITRVUserActionCurWid_iid)
