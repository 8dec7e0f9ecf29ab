/*
 * Maps an operation key to an fncode and picks the one record to show for it. A choice filters the
 * records by cheap tests, sorts what is left newest first, takes the first whose display counter
 * is open and then steps that counter, which decides whether it shows now. The overloads without a
 * store check the user folder, fetch the shared counters and call noteSteps() after stepping;
 * those given a store work on it alone. Records, fncode table and folders are only read.
 */
#include "TRVMessageChooser.h"

#include "TRVCounterStore.h"
#include "TRVFolders.h"
#include "TRVHeldStores.h"
#include "TRVLogging.h"
#include "TRVPolicyRules.h"
#include "TRVStore.h"
#include "TRVStoreFiles.h"

#include <QtCore/QDateTime>
#include <QtCore/QVarLengthArray>

namespace {

QString describeCounter(const TRVStore &counters, const QString &id)
{
    if (!counters.contains(id))
        return QStringLiteral("(no entry)");
    const QStringList items = counters.value(id).toStringList();
    // The items are printed as stored, not through readDisplayCounter(), so that a malformed entry
    // can be seen in the log as well.
    return QStringLiteral("(entry: %1)").arg(items.join(QLatin1String(", ")));
}

} // namespace

// Records, table, stores and folders are held by reference: they must outlive the chooser, and
// later changes to them are seen by the next call.
TRVMessageChooser::TRVMessageChooser(const QList<OperationMessage> &records, RecordsOf recordsOf,
                                     const QHash<QString, QString> &fncodes, CounterStore counters,
                                     TRVHeldStores &stores, const TRVFolders &folders)
    : messages(records)
    , recordsOf(std::move(recordsOf))
    , fncodeTable(fncodes)
    , counterStoreOf(std::move(counters))
    , stores(stores)
    , folders(folders)
{
}

bool TRVMessageChooser::matchOperation(const QString &operationKey, QString &fncode) const
{
    // Runs for every operation of the user: two lookups at most, nothing else unless one hits.
    QString pattern;
    // Exact and wildcard hits both give true and differ only in what is logged; pattern matters
    // for the wildcard alone.
    switch (TRVPolicyRules::matchOperation(fncodeTable, operationKey, fncode, &pattern)) {
    case TRVPolicyRules::Match::None:
        return false;
    case TRVPolicyRules::Match::Wildcard:
        qCDebug(lcDisplay).noquote() << "operation" << operationKey << "matched pattern" << pattern << "fncode" << fncode;
        break;
    case TRVPolicyRules::Match::Exact:
        qCDebug(lcDisplay).noquote() << "operation" << operationKey << "matched fncode" << fncode;
        break;
    }
    return true;
}

bool TRVMessageChooser::chooseMessage(const QString &fncode, OperationMessage &chosen, int &index)
{
    // Set before the folder test, so that a refusal also leaves -1; chosen is not touched then.
    index = -1;
    if (!folders.hasUser("chooseMessage") || !folders.isSafe(folders.user()))
        return false;
    TRVCounterStore &store = counterStoreOf();
    const bool show = chooseMessage(fncode, chosen, index, store.entries(), shownBroadcasts());
    // Called after the step, since the choice may have changed the entries in memory.
    store.noteSteps();
    return show;
}

// False has two meanings, told apart by index: -1 when no record passed, otherwise the position of
// a chosen record whose counter has not let it show yet.
bool TRVMessageChooser::chooseMessage(const QString &fncode, OperationMessage &chosen, int &index, TRVStore &counters,
                                      const QSet<QString> &shown) const
{
    index = -1;

    // The chosen record is the first of the newest among those that pass every test. The cheap tests
    // run on every record; the counter is read newest first, and only until one is open.
    QVarLengthArray<TRVPolicyRules::Candidate, 32> candidates;
    qCDebug(lcDisplay).noquote() << "fncode" << fncode << "- choosing among" << messages.size() << "records";
    // Only the records of the fncode can pass; with the display's debug output on, every record is
    // gone through, to say why each other one is skipped.
    const QVector<int> *ofFncode = lcDisplay().isDebugEnabled() ? nullptr : &recordsOf(fncode);
    const int visited = ofFncode ? int(ofFncode->size()) : int(messages.size());
    for (int n = 0; n < visited; ++n) {
        const int i = ofFncode ? ofFncode->at(n) : n;
        const OperationMessage &record = messages.at(i);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        switch (TRVPolicyRules::candidateTest(record, fncode, shown, now)) {
        case TRVPolicyRules::Skip::None:
            break;
        case TRVPolicyRules::Skip::BroadcastShown:
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: broadcast" << record.messageHash
                                         << "already shown on this device";
            continue;
        case TRVPolicyRules::Skip::OtherFncode:
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: other fncode" << record.fncode;
            continue;
        case TRVPolicyRules::Skip::OutsidePeriod:
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: outside its period" << record.from
                                         << "to" << record.end << "at" << now;
            continue;
        case TRVPolicyRules::Skip::NeverCreated:
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: createdAt" << record.createdAt
                                         << "not newer than 0";
            continue;
        }
        candidates.append({record.createdAt, i});
    }
    // With createdAt 5, 9, 9 at positions 0, 1, 2 the order tried is 1, 2, 0; if the counter of 1
    // is closed, 2 is chosen.
    TRVPolicyRules::newestFirst(candidates.begin(), candidates.end());

    int next = 0;
    for (; next < candidates.size(); ++next) {
        const OperationMessage &record = messages.at(candidates.at(next).index);
        if (isDisplayCounterOpen(record, counters)) {
            chosen = record;
            index = candidates.at(next).index;
            // Steps past the chosen record, so that the debug loop below starts with the one after
            // it.
            ++next;
            break;
        }
        qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: counter closed"
                                     << describeCounter(counters, record.id);
    }

    if (index < 0) {
        qCDebug(lcDisplay).noquote() << "fncode" << fncode << "- no record chosen";
        return false;
    }
    if (lcDisplay().isDebugEnabled()) {
        for (; next < candidates.size(); ++next) {
            const OperationMessage &record = messages.at(candidates.at(next).index);
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: createdAt" << record.createdAt
                                         << "not newer than" << chosen.createdAt << "of" << chosen.id;
        }
    }
    qCDebug(lcDisplay).noquote() << "fncode" << fncode << "- chose record" << chosen.id << "at" << index;
    // Only the chosen record is stepped; the counters of the records passed over stay as they are.
    return advanceDisplayCounter(chosen, counters);
}

QSet<QString> TRVMessageChooser::shownBroadcasts() const
{
    const QString shared = folders.shared();
    // An empty set rules out no broadcast as already shown.
    if (shared.isEmpty() || !folders.isSafe(shared))
        return {};
    return shownBroadcasts(stores.read(shared + TRVStoreFiles::broadcasts()));
}

QSet<QString> TRVMessageChooser::shownBroadcasts(const TRVStore &broadcasts)
{
    const QStringList keys = broadcasts.allKeys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

bool TRVMessageChooser::isDisplayCounterOpen(const OperationMessage &message) const
{
    if (!folders.hasUser("isDisplayCounterOpen") || !folders.isSafe(folders.user()))
        return false;
    // Only tests, so there is no step to note in the store.
    return isDisplayCounterOpen(message, counterStoreOf().entries());
}

bool TRVMessageChooser::isDisplayCounterOpen(const OperationMessage &message, const TRVStore &counters)
{
    return TRVPolicyRules::isCounterOpen(counters.value(message.id));
}

// True means show now. A caller that has just used chooseMessage() must not call this for the same
// record, as the choice has already stepped it.
bool TRVMessageChooser::advanceDisplayCounter(const OperationMessage &message)
{
    if (!folders.hasUser("advanceDisplayCounter") || !folders.isSafe(folders.user()))
        return false;
    TRVCounterStore &store = counterStoreOf();
    const bool show = advanceDisplayCounter(message, store.entries());
    store.noteSteps();
    return show;
}

bool TRVMessageChooser::advanceDisplayCounter(const OperationMessage &message, TRVStore &counters)
{
    int limit = 0;
    int counter = 0;
    // A missing or invalid entry is not created here, so such a record does not show.
    if (!readDisplayCounter(counters, message.id, limit, counter)) {
        qCDebug(lcDisplay).noquote() << "counter of" << message.id << "not advanced: no valid entry";
        return false;
    }
    switch (TRVPolicyRules::counterStep(limit, counter)) {
    case TRVPolicyRules::CounterStep::Closed:
        qCDebug(lcDisplay).noquote() << "counter of" << message.id << "not advanced: closed at" << counter << "of" << limit;
        return false;
    // The entry is left unchanged here: showing the message does not by itself move the counter.
    case TRVPolicyRules::CounterStep::ShowNow:
        qCDebug(lcDisplay).noquote() << "counter of" << message.id << "reaches" << limit << ": show now";
        return true;
    case TRVPolicyRules::CounterStep::Advance:
        break;
    }
    // The record's own matchCount is written, as earlier installations did.
    counters.setValue(message.id, TRVPolicyRules::counterEntry(message, counter + 1));
    // With a stored limit of 4 and a counter of 1, the entry now holds 2 and the log says "2 of
    // 4"; limit is the value read before the write.
    qCDebug(lcDisplay).noquote() << "counter of" << message.id << "advanced to" << counter + 1 << "of" << limit
                                 << ": not shown yet";
    return false;
}

bool TRVMessageChooser::readDisplayCounter(const TRVStore &counters, const QString &id, int &limit, int &counter)
{
    return TRVPolicyRules::readCounter(counters.value(id), limit, counter);
}
