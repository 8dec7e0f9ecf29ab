/*
 * Wraps controls that implement IMRVCustomControl. No signal of the control is connected here:
 * eventFilter() receives both the begin and the end of an operation as events and passes the
 * watched object to the base class.
 */
#include "TRVCustomControl.h"

#include "IMRVCustomControl.h"
#include "TRVHostEvents.h"

TRVCustomControl::TRVCustomControl(TRVControlManger *manager)
    : TRVBaseControl(manager)
{
}

bool TRVCustomControl::acceptsControl(QObject *obj) const
{
    return qobject_cast<IMRVCustomControl *>(obj) != nullptr;
}

QString TRVCustomControl::controlText(QObject *obj) const
{
    // An object without the interface casts to null and yields an empty text.
    if (auto *control = qobject_cast<IMRVCustomControl *>(obj))
        return control->customText();
    return QString();
}

bool TRVCustomControl::eventFilter(QObject *watched, QEvent *event)
{
    // Switched as int because the host's event types are not enumerators of QEvent::Type.
    switch (static_cast<int>(event->type())) {
    case TRV::CustomOperationBeginEvent:
        beginOperation(watched);
        break;
    case TRV::CustomOperationEndEvent:
        endOperation(watched);
        break;
    default:
        break;
    }
    return TRVBaseControl::eventFilter(watched, event);
}
