#pragma once

#include <QtCore/QEvent>

namespace TRV {

//! Sent by the host to an IMRVCustomControl when an operation on it begins.
constexpr QEvent::Type CustomOperationBeginEvent = static_cast<QEvent::Type>(5539);
//! Sent by the host to the same control when that operation ends.
constexpr QEvent::Type CustomOperationEndEvent = static_cast<QEvent::Type>(5540);
//! Sent by the host to its current work window when it stops being current.
constexpr QEvent::Type CurWidReleaseEvent = static_cast<QEvent::Type>(9000);

} // namespace TRV
