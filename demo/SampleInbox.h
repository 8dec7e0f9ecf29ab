#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

class DemoServers;

//! One message of the demo's inbox, and how the demo triggers it.
struct DemoMessage
{
    QString key; //!< the inbox key
    QString id;
    QString describe; //!< the operation key (or wildcard) it listens for
    QString fncode;
    QString pushType; //!< "broadcast", "login_user" or "specify"
    QString file;     //!< the file on the demo's file host; empty for a message without window
    bool border = false;
    int matchCount = 0;
    QString title;
    QString trigger;   //!< what the user does to show it
    bool shows = true; //!< false for the policies that demonstrate why a message does not show
};

/*!
 * The demo's policy inbox: messages for every kind of popup and tracked
 * control, plus two that never show, so that the "why not shown" lines have
 * something to say. Written the way the host's inbox component writes it.
 */
class SampleInbox
{
public:
    static QList<DemoMessage> messages();
    static QJsonObject policy(const DemoMessage &message, const DemoServers &servers);
    //! Every policy of the inbox, in its order.
    static QJsonArray policies(const DemoServers &servers);
    //! Writes every policy into \a inboxPath, replacing what is there.
    static bool write(const QString &inboxPath, const DemoServers &servers);
};
