#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

/*!
 * Implemented by the host's work windows (a QObject subclass that lists it in
 * Q_INTERFACES). The library finds it with qobject_cast, which compares the
 * interface id by name and so works across the library boundary.
 *
 * The window that was activated last and implements this interface is the
 * current work window; its name is the first component of operation keys.
 * Sending it an event of type TRV::CurWidReleaseEvent makes it stop being current.
 */
class ITRVUserActionCurWid
{
public:
    virtual ~ITRVUserActionCurWid() = default;
    //! The work window's name, as policy authors write it into operation keys.
    virtual QString curWidName() const = 0;
};

#define ITRVUserActionCurWid_iid "org.trv.ITRVUserActionCurWid/1.0"
Q_DECLARE_INTERFACE(ITRVUserActionCurWid, ITRVUserActionCurWid_iid)
