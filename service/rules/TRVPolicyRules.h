#pragma once

#include "OperationMessage.h"

#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <algorithm>

/*!
 * The rules by which the library reads its inbox and picks a message: one place
 * for each, called by the intake and display steps and by the explanations the
 * host control gives, so that an explanation can never differ from what happens.
 *
 * Pure functions: no file, clock or state is touched; the caller passes what it read.
 */
class TRVPolicyRules
{
public:
    //! An inbox value as the host stores it (bytes in the local 8-bit code page) parsed as JSON.
    static QJsonDocument decodeInboxValue(const QVariant &value);

    //! Where \a now lies in the inbox's period of \a policy: a missing "from" or "end" reads 0.
    static OperationMessage::Timing inboxTiming(const QJsonObject &policy, qint64 now);

    //! What reading a policy gave.
    struct Reading
    {
        bool dropped = false;   //!< fncode "1001": no record, no binding
        bool bound = false;     //!< "fncodeList" had both "describe" and "fncode": describe maps to the fncode
        bool hasWindow = false; //!< "window" is present, so the presentation and "image" were read
        QString describe;       //!< valid when bound, and when dropped
    };

    /*!
     * Reads one policy into \a record, field by field, as the load does. With \a notes, says for each
     * field what was read, ignored or clamped, and why; without, costs nothing more than the reading.
     */
    static Reading readPolicy(const QJsonObject &policy, OperationMessage &record, QStringList *notes = nullptr);

    //! Why a record is no candidate for an operation, tested in this order.
    enum class Skip {
        None,
        BroadcastShown, //!< a broadcast whose messageHash is in the device's list
        OtherFncode,
        OutsidePeriod, //!< before from or after end, both inclusive
        NeverCreated,  //!< createdAt 0 or below: never chosen
    };
    static Skip candidateTest(const OperationMessage &record, const QString &fncode,
                              const QSet<QString> &shownBroadcasts, qint64 now);

    //! A record that passed candidateTest, at \a index of the loaded list.
    struct Candidate
    {
        qint64 createdAt;
        int index;
    };
    //! The order in which candidates are offered their counter: the newest first, of equals the first loaded.
    template<typename Iterator>
    static void newestFirst(Iterator begin, Iterator end)
    {
        std::stable_sort(begin, end, [](const Candidate &a, const Candidate &b) { return a.createdAt > b.createdAt; });
    }

    //! A display counter entry: end, matchCount, the counter, the file name.
    static QStringList counterEntry(const OperationMessage &record, int counter);
    //! The entry that the load creates for a record that has none.
    static QStringList newCounterEntry(const OperationMessage &record) { return counterEntry(record, -1); }
    //! Items 1 (the limit) and 2 (the counter) of an entry; false for no entry or one of fewer than four items.
    static bool readCounter(const QVariant &entry, int &limit, int &counter);

    //! What the chosen record's counter does at a matching operation.
    enum class CounterStep {
        Closed,  //!< the limit is reached: nothing happens
        ShowNow, //!< this operation shows the message
        Advance, //!< the counter takes one step; nothing is shown yet
    };
    static CounterStep counterStep(int limit, int counter)
    {
        if (limit <= counter)
            return CounterStep::Closed;
        return limit == counter + 1 ? CounterStep::ShowNow : CounterStep::Advance;
    }
    //! Whether \a entry is a counter entry that is not closed yet.
    static bool isCounterOpen(const QVariant &entry)
    {
        int limit = 0;
        int counter = 0;
        return readCounter(entry, limit, counter) && counterStep(limit, counter) != CounterStep::Closed;
    }

    //! How an operation key found its fncode.
    enum class Match {
        None,
        Exact,
        Wildcard, //!< through the key with "%" in place of its first dash-separated part
    };
    //! The fncode of \a key: the exact key first, then its wildcard form (into \a pattern when tried).
    static Match matchOperation(const QHash<QString, QString> &table, const QString &key, QString &fncode,
                                QString *pattern = nullptr)
    {
        auto hit = table.constFind(key);
        if (hit != table.cend()) {
            fncode = hit.value();
            return Match::Exact;
        }
        const QString wildcard = wildcardKey(key);
        if (pattern)
            *pattern = wildcard;
        if (wildcard.isEmpty())
            return Match::None;
        hit = table.constFind(wildcard);
        if (hit == table.cend())
            return Match::None;
        fncode = hit.value();
        return Match::Wildcard;
    }
    //! \a key with its first dash-separated part replaced by "%", or empty for a key without "-".
    static QString wildcardKey(const QString &key);

    /*!
     * Every part of a key of \a table that follows one of its dashes. A tracked operation's key
     * ends in "-class-text", and so does its wildcard form: a key whose "class-text" is not in
     * this set matches neither exactly nor through the wildcard (matchOperation).
     */
    static QSet<QString> keyTails(const QHash<QString, QString> &table);
};
