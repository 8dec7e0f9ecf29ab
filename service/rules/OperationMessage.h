#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QString>

/*!
 * One message, as parsed from a policy of the inbox. A plain value type.
 */
class OperationMessage
{
public:
    enum PushType {
        Broadcast = 0, //!< "broadcast": shown once per device, for every user
        LoginUser = 1, //!< "login_user"
        Specify = 2,   //!< "specify"
    };

    class MessageWindow
    {
    public:
        bool border = false; //!< true: web-content popup fed from url; false: image popup fed from image
        QString name;
        QString alt; //!< the picture's alternative text for screen readers; window.name when empty
        QString target;
        QString url;
        QString urlFileName;
        QString urlLocalPath;
        QString image;
        QString imageFileName;
        QString imageLocalPath;
    };

    int matchCount = 0;
    qint64 from = 0;
    qint64 end = 0;
    qint64 createdAt = 0;
    QString fncode;
    QString id;
    QString messageHash;
    PushType pushType = Broadcast;
    MessageWindow window;

    //! Where a moment lies against a period whose both ends are inclusive.
    enum class Timing {
        Early,   //!< before from
        Due,     //!< from <= now <= end
        Expired, //!< after end; an end before from counts as passed
    };
    static Timing timingAt(qint64 now, qint64 from, qint64 end)
    {
        if (now > end)
            return Timing::Expired;
        return now < from ? Timing::Early : Timing::Due;
    }

    //! The file name that belongs to the record: urlFileName for bordered messages, else imageFileName.
    QString fileName() const { return window.border ? window.urlFileName : window.imageFileName; }
    //! The local path bound to that file, or empty.
    QString localPath() const { return window.border ? window.urlLocalPath : window.imageLocalPath; }
};

Q_DECLARE_TYPEINFO(OperationMessage::MessageWindow, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(OperationMessage, Q_MOVABLE_TYPE);
