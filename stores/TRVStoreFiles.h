#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

/*!
 * The names of the files the library keeps, defined once for every part that
 * opens them. A file added to the library is added here: the message-file rule
 * (TRVMessageFileName) refuses every name of this list, its lock and temporary
 * files and any rotation of it, so that no downloaded message can take its place.
 */
namespace TRVStoreFiles {

//! The policy inbox of the user folder, written by a component of the host.
inline QString inbox()
{
    return QStringLiteral("operationMessage_VKSMSG.ini");
}

//! The display counters of the user folder.
inline QString counters()
{
    return QStringLiteral("operationMessage.ini");
}

//! The broadcasts shown on this device, in the shared folder.
inline QString broadcasts()
{
    return QStringLiteral("deviceMessage.ini");
}

//! The read receipts not answered yet, in the user folder.
inline QString outbox()
{
    return QStringLiteral("readReceiptOutbox.ini");
}

//! When the user's last message popup opened, in the user folder (MessageMinInterval).
inline QString pacing()
{
    return QStringLiteral("messagePacing.ini");
}

//! The diagnostic log of the shared folder.
inline QString log()
{
    return QStringLiteral("messageLog.txt");
}

//! Every file above.
inline QStringList all()
{
    return {inbox(), counters(), broadcasts(), outbox(), pacing(), log()};
}

} // namespace TRVStoreFiles
