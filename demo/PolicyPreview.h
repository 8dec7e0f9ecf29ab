#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

class PolicyReader;
class QTextStream;

/*!
 * The author's preview: reports what the library will read from one policy,
 * field by field, and whether it would show now; or, for a whole inbox, one
 * verdict per policy with the reason when it would not show.
 *
 * Exit codes: 0 would show, 1 would not show now, 2 unreadable or malformed.
 */
class PolicyPreview
{
public:
    explicit PolicyPreview(QTextStream &out);

    int reportPolicyFile(const QString &path);
    //! \a inboxPath is an operationMessage_VKSMSG.ini; the counters lie beside it and the broadcast list in its parent.
    int reportInbox(const QString &inboxPath, const QString &broadcastPath = QString());

    //! The blocking reason for a fresh install (no counter yet, no broadcast shown), or empty when it would show.
    static QString blockingReason(const PolicyReader &policy, qint64 now);

private:
    void printNotes(const PolicyReader &policy);

    QTextStream &m_out;
};
