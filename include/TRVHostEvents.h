#pragma once

#include <QtCore/QEvent>

/*!
 * \file TRVHostEvents.h
 * The event types a host sends to tell the library about its own controls and windows.
 */

//! The event types the host sends; plain QEvent objects of these types carry no data.
namespace TRV {

//! Sent by the host to an IMRVCustomControl when an operation on it begins.
constexpr QEvent::Type CustomOperationBeginEvent = static_cast<QEvent::Type>(5539);
//! Sent by the host to the same control when that operation ends; the pair is tracked as one operation.
constexpr QEvent::Type CustomOperationEndEvent = static_cast<QEvent::Type>(5540);
//! Sent by the host to its current work window (an ITRVUserActionCurWid) when it stops being current.
constexpr QEvent::Type CurWidReleaseEvent = static_cast<QEvent::Type>(9000);

} // namespace TRV
