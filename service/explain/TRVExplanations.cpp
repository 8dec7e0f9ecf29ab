// The explanations of the host control: what the library makes of each policy of the inbox and
// what an operation would do, computed by the rules the intake and display steps apply. Read only.
#include "TRVExplanations.h"

#include "TRVFolders.h"
#include "TRVHeldStores.h"
#include "TRVHostControl.h"
#include "TRVMessageChooser.h"
#include "TRVMessageInbox.h"

#include "TRVCounterStore.h"
#include "TRVIniFormat.h"
#include "TRVMessageFileName.h"
#include "TRVPictureBound.h"
#include "TRVPolicyRules.h"
#include "TRVStore.h"
#include "TRVStoreFile.h"
#include "TRVStoreFiles.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace {

// An empty code means that no rule has decided yet, and callers test for that before they go on.
// The codes are also compared as text in canGoFirst() and in both explain methods, so a code
// renamed in one place has to change in all of them.
struct Verdict
{
    QString code;
    QString detail;
};

// Takes milliseconds since the epoch and ignores the local time zone: 0 gives "1970-01-01 00:00:00
// UTC". The quotes in the format keep the letters UTC from being read as format characters.
QString utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"));
}

// Everything but Early is reported as expired, so a caller must have ruled out Due first.
// explainInbox() asks only for a policy that is not due, skipVerdict() only for a record outside
// its period.
Verdict timingVerdict(OperationMessage::Timing timing, qint64 from, qint64 end)
{
    if (timing == OperationMessage::Timing::Early)
        return {QStringLiteral("not-due"),
                QStringLiteral("Its period starts %1: it stays in the inbox and is loaded once due.").arg(utc(from))};
    return {QStringLiteral("expired"),
            QStringLiteral("Its period ended %1 (a policy without \"end\" ends at once): the next load removes it.")
                    .arg(utc(end))};
}

// Words the reason for which candidateTest() passed over a record. None and OtherFncode give an
// empty verdict: both callers handle None themselves, and explainOperation() leaves out records of
// another fncode before it gets here.
Verdict skipVerdict(TRVPolicyRules::Skip skip, const OperationMessage &record, qint64 now)
{
    switch (skip) {
    case TRVPolicyRules::Skip::BroadcastShown:
        return {QStringLiteral("broadcast-shown"),
                QStringLiteral("A broadcast already shown on this device (messageHash \"%1\").").arg(record.messageHash)};
    case TRVPolicyRules::Skip::OutsidePeriod:
        // The skip does not tell on which side of the period the record lies, so the timing is
        // worked out again. It takes the same now as the test did, so that the clock cannot move
        // between the two answers.
        return timingVerdict(OperationMessage::timingAt(now, record.from, record.end), record.from, record.end);
    case TRVPolicyRules::Skip::NeverCreated:
        return {QStringLiteral("never"),
                QStringLiteral("createdAt %1: a message created at 0 or before is never chosen.").arg(record.createdAt)};
    case TRVPolicyRules::Skip::OtherFncode:
    case TRVPolicyRules::Skip::None:
        break;
    }
    return {};
}

//! The verdict of the file that the record names (at \a path when it is there), or empty when it can be shown.
Verdict fileVerdict(const OperationMessage &record, bool fileThere, const QString &path = QString())
{
    const QString name = record.fileName();
    const QString address = record.window.border ? record.window.url : record.window.image;
    // Only a record with neither name nor address counts as naming no file. One that has an
    // address but an empty name goes on to the name check below.
    if (name.isEmpty() && address.isEmpty())
        return {QStringLiteral("no-window"), QStringLiteral("It names no file to show.")};
    // The name is judged before the file is looked at, so a refused name is reported as such
    // whether or not a file is there. explainInbox() relies on this when it passes false for
    // fileThere.
    const TRVMessageFileName::Verdict check = TRVMessageFileName::check(name);
    if (check != TRVMessageFileName::Acceptable)
        return {QStringLiteral("bad-file-name"),
                QStringLiteral("Its file name \"%1\" is %2: nothing is downloaded or shown.")
                        .arg(name, TRVMessageFileName::describe(check))};
    if (!fileThere)
        return {QStringLiteral("file-missing"),
                QStringLiteral("Its file \"%1\" is not in the user folder yet: a load downloads it, and a matching "
                               "operation after that shows it.")
                        .arg(name)};
    // A picture beyond the bound counts as a file that cannot be shown.
    QString refusal;
    // Reached only when the file is there, so the empty default of path is never used. The picture
    // bound applies to records without a border; a page skips it.
    if (!record.window.border && !TRVPictureBound::canShow(path, &refusal))
        return {QStringLiteral("file-missing"),
                QStringLiteral("Its picture \"%1\" cannot be shown: %2.").arg(name, refusal)};
    return {};
}

/*!
 * The verdict of a candidate by its display counter entry (\a created: the entry the next load makes),
 * whether its file is there to show, and what holds messages back now.
 */
Verdict counterVerdict(const OperationMessage &record, const QVariant &entry, bool created, bool fileThere,
                       const QString &path, const QString &hold, const QString &holdDetail)
{
    int limit = 0;
    int counter = 0;
    if (record.id.isEmpty())
        return {QStringLiteral("never"), QStringLiteral("It has no id, so no display counter: never chosen.")};
    // The same reading as in the counter store's merge, where a malformed entry also counts as
    // closed. It must come before counterStep(), which needs the limit and counter filled in here.
    if (!TRVPolicyRules::readCounter(entry, limit, counter))
        return {QStringLiteral("counter-closed"),
                QStringLiteral("Its display counter entry is not one of four items: it counts as closed.")};
    switch (TRVPolicyRules::counterStep(limit, counter)) {
    // A closed counter has two meanings. An entry that the next load would only just create cannot
    // have been shown yet, so closed means never there; a stored entry with a limit of 0 or more
    // has been used up.
    case TRVPolicyRules::CounterStep::Closed:
        // The load writes matchCount as the limit: below 0 the counter never opens.
        if (created || limit < 0)
            return {QStringLiteral("never"),
                    QStringLiteral("matchCount %1 is below 0: its counter never opens.").arg(record.matchCount)};
        return {QStringLiteral("counter-closed"),
                QStringLiteral("Its display counter is closed (%1 of %2): shown to this user already.").arg(counter).arg(limit)};
    case TRVPolicyRules::CounterStep::Advance:
        // With limit 3 and counter 1 this says 2: the next match only counts, the one after it
        // shows. The subtraction is done in 64 bits because a large limit less a negative counter
        // can exceed an int. File and hold-back are not looked at while a message still counts.
        return {QStringLiteral("counting"),
                QStringLiteral("Shown at the matching operation number %1 from now; the ones before only count.")
                        .arg(qint64(limit) - counter)};
    case TRVPolicyRules::CounterStep::ShowNow:
        break;
    }
    // The file comes before the hold-back, in the order the display claim checks them. A message
    // whose file is missing while the host is quiet is therefore reported as file-missing, not
    // held-back.
    Verdict file = fileVerdict(record, fileThere, path);
    if (!file.code.isEmpty())
        return file;
    if (!hold.isEmpty())
        return {QStringLiteral("held-back"),
                QStringLiteral("Due now, but held back: %1%2; the first matching operation once nothing holds it back "
                               "shows it.")
                        .arg(hold, holdDetail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(holdDetail))};
    return {QStringLiteral("ready"), QStringLiteral("The next matching operation shows it.")};
}

// The verdicts of a record whose turn can still come without another load. file-missing is left
// out here, and explainInbox() adds it only for the record that others wait for.
bool canGoFirst(const QString &code)
{
    return code == QLatin1String("ready") || code == QLatin1String("counting") || code == QLatin1String("held-back");
}

} // namespace

TRVExplanations::TRVExplanations(const TRVMessageInbox &inbox, const TRVMessageChooser &chooser,
                                 const TRVHostControl &control, const TRVFolders &folders, const TRVHeldStores &stores)
    : inbox(inbox)
    , chooser(chooser)
    , control(control)
    , folders(folders)
    , stores(stores)
{
}

// Foretells what the next load and the operations after it make of each inbox entry, in three
// passes: read all entries and build the fncode table, give a verdict to those still without one,
// then add who waits for whom. The second pass needs the finished table, since a later policy can
// take over the describe of an earlier one.
QVariantList TRVExplanations::explainInbox() const
{
    QVariantList result;
    if (folders.user().isEmpty())
        return result;
    // One time for the whole call, so that the timing read from the JSON and the later candidate
    // test cannot disagree about a policy whose period starts or ends meanwhile.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    struct Entry
    {
        QString key;
        bool json = false;
        bool due = false;
        OperationMessage record;
        TRVPolicyRules::Reading reading;
        QStringList notes;
        Verdict verdict;
    };
    QList<Entry> entries;
    // The fncode table as the next load leaves it: what this process has seen, then the due policies in order.
    QHash<QString, QString> table = inbox.fncodes();
    {
        // Within this block the name inbox means the store on disk and hides the member of the
        // same name. The table above was copied from the member, so moving that line into the
        // block would change its meaning.
        const TRVStore inbox(folders.isSafe(folders.user()) ? folders.user() + TRVStoreFiles::inbox() : QString());
        const QStringList keys = inbox.allKeys();
        for (const QString &key : keys) {
            Entry entry;
            entry.key = key;
            const QJsonDocument document = TRVPolicyRules::decodeInboxValue(inbox.value(key, QVariant()));
            entry.json = !document.isNull();
            if (entry.json) {
                if (!document.isObject())
                    entry.notes.append(QStringLiteral(
                            "(document): clamped, valid JSON but not an object: read as an empty object"));
                const OperationMessage::Timing timing = TRVPolicyRules::inboxTiming(document.object(), now);
                // Read even when the policy is not due: the verdict below quotes the period from
                // the record, and the result lists its id, fncode and notes. It has to run before
                // both uses.
                entry.reading = TRVPolicyRules::readPolicy(document.object(), entry.record, &entry.notes);
                entry.due = timing == OperationMessage::Timing::Due;
                if (!entry.due)
                    entry.verdict = timingVerdict(timing, entry.record.from, entry.record.end);
                // Policies that are not due, dropped or without a full binding leave the table
                // alone. insert() replaces an existing value, so the last key wins: if two due
                // policies bind the same describe to "2001" and then "2002", the table ends with
                // "2002" and the first gets describe-taken.
                if (entry.due && !entry.reading.dropped && entry.reading.bound)
                    table.insert(entry.reading.describe, entry.record.fncode);
            } else {
                entry.verdict = {
                        QStringLiteral("not-json"),
                        QStringLiteral("The entry is not valid JSON: it stays in the inbox and is never read.")};
            }
            entries.append(entry);
        }
    }

    // A copy, so nothing here can step a counter. It includes the steps of this process that are
    // not written yet, which the file alone would miss.
    const TRVStore counters = folders.isSafe(folders.user()) ? chooser.counterStore().entries() : TRVStore(QString());
    const QSet<QString> shown = chooser.shownBroadcasts();
    QString holdDetail;
    const QString hold = control.holdBackReason(&holdDetail);

    // The order of the tests decides which reason is named when several apply: what stops a policy
    // at load comes before what stops its record at an operation.
    for (Entry &entry : entries) {
        if (!entry.verdict.code.isEmpty())
            continue;
        const OperationMessage &record = entry.record;
        if (entry.reading.dropped) {
            entry.verdict = {QStringLiteral("dropped-1001"),
                             QStringLiteral("Its fncode \"1001\" drops the policy at load: no record, no binding.")};
        } else if (!entry.reading.hasWindow) {
            entry.verdict = {QStringLiteral("no-window"),
                             QStringLiteral("It has no \"window\": no file and no popup, so nothing ever shows.")};
        } else if (TRVMessageFileName::check(record.fileName()) != TRVMessageFileName::Acceptable) {
            // Gives no-window or bad-file-name, never file-missing: the name check that failed
            // here returns before the file is considered.
            entry.verdict = fileVerdict(record, false);
        } else if (!entry.reading.bound) {
            entry.verdict = {
                    QStringLiteral("never"),
                    QStringLiteral("Its \"fncodeList\" lacks \"describe\" or \"fncode\": no operation maps to it.")};
        } else if (table.value(entry.reading.describe) != record.fncode) {
            // A policy that gets this far has put its own fncode into the table in the first pass,
            // so a different value can only come from a later key. Two policies that bind the same
            // describe to the same fncode both pass.
            entry.verdict = {QStringLiteral("describe-taken"),
                             QStringLiteral("A later policy binds its describe \"%1\" to fncode \"%2\".")
                                     .arg(entry.reading.describe, table.value(entry.reading.describe))};
        } else {
            // Tested against its own fncode, which leaves the period, the creation time and the
            // broadcasts already shown as grounds for a skip.
            const TRVPolicyRules::Skip skip = TRVPolicyRules::candidateTest(record, record.fncode, shown, now);
            if (skip != TRVPolicyRules::Skip::None) {
                entry.verdict = skipVerdict(skip, record, now);
            } else {
                // An invalid value means that the counters have no entry for this id. The entry a
                // load would make is then judged in its place, without being stored.
                const QVariant stored = counters.value(record.id);
                const bool created = !stored.isValid();
                // The load binds a file that is in the user folder; a missing one it downloads.
                const QString path = folders.user() + record.fileName();
                entry.verdict = counterVerdict(record, created ? QVariant(TRVPolicyRules::newCounterEntry(record)) : stored,
                                               created, TRVStoreFile::isPlainFile(path), path, hold, holdDetail);
            }
        }
    }

    // Of the due records of one fncode the newest goes first; name the one that does.
    for (int i = 0; i < entries.size(); ++i) {
        Entry &entry = entries[i];
        if (!canGoFirst(entry.verdict.code))
            continue;
        for (int j = 0; j < entries.size(); ++j) {
            const Entry &other = entries.at(j);
            // A record with a missing file cannot show yet, but it still goes before older ones:
            // the display step chooses first and looks for the file afterwards, without falling
            // back to another record.
            if (j == i || !other.due || other.reading.dropped || other.record.fncode != entry.record.fncode
                || !(canGoFirst(other.verdict.code) || other.verdict.code == QLatin1String("file-missing")))
                continue;
            // For equal creation times the earlier position goes first: of two records created at
            // 500 at positions 1 and 4, the second waits for the first and not the other way
            // round. Two records can thus never wait for each other.
            const bool newer = other.record.createdAt > entry.record.createdAt
                    || (other.record.createdAt == entry.record.createdAt && j < i);
            if (newer) {
                // Only the text grows. The code stays as it was, because later turns of this loop
                // still read it through canGoFirst().
                entry.verdict.detail +=
                        QStringLiteral(" It waits until [%1] (newer, same fncode) has been shown.").arg(other.key);
                break;
            }
        }
    }

    result.reserve(entries.size());
    for (const Entry &entry : qAsConst(entries)) {
        result.append(QVariantMap{{QStringLiteral("key"), entry.key},
                                  {QStringLiteral("id"), entry.record.id},
                                  {QStringLiteral("fncode"), entry.record.fncode},
                                  {QStringLiteral("describe"), entry.reading.describe},
                                  {QStringLiteral("verdict"), entry.verdict.code},
                                  {QStringLiteral("detail"), entry.verdict.detail},
                                  {QStringLiteral("notes"), entry.notes},
                                  {QStringLiteral("file"), entry.reading.hasWindow ? entry.record.fileName() : QString()}});
    }
    return result;
}

// Works on the records and fncodes this process has loaded, not on the inbox file. A policy that
// has reached the file but not been loaded appears in explainInbox() and not here.
QVariantMap TRVExplanations::explainOperation(const QString &operationKey) const
{
    QVariantMap result{{QStringLiteral("key"), operationKey}};
    QString fncode;
    QString pattern;
    const TRVPolicyRules::Match match = TRVPolicyRules::matchOperation(inbox.fncodes(), operationKey, fncode, &pattern);
    result.insert(QStringLiteral("pattern"), pattern);
    result.insert(QStringLiteral("fncode"), fncode);
    result.insert(QStringLiteral("match"),
                  match == TRVPolicyRules::Match::Exact              ? QStringLiteral("exact")
                          : match == TRVPolicyRules::Match::Wildcard ? QStringLiteral("wildcard")
                                                                     : QStringLiteral("none"));
    // Fills in the same keys as the full answer, so a host can read records, verdict and detail
    // without testing for them. When both conditions hold, the missing user folder is the reason
    // given.
    if (match == TRVPolicyRules::Match::None || folders.user().isEmpty()) {
        result.insert(QStringLiteral("records"), QVariantList());
        result.insert(QStringLiteral("verdict"), QString());
        result.insert(QStringLiteral("detail"),
                      folders.user().isEmpty() ? QStringLiteral("No user folder: nothing is shown.")
                                               : QStringLiteral("No loaded policy binds this key or its wildcard form: "
                                                                "nothing happens."));
        return result;
    }

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QSet<QString> shown = chooser.shownBroadcasts();
    const TRVStore counters = folders.isSafe(folders.user()) ? chooser.counterStore().entries() : TRVStore(QString());
    QString holdDetail;
    const QString hold = control.holdBackReason(&holdDetail);

    // Indexed by position in the inbox's records, as are listed and the candidates' index. The
    // candidates are sorted below while listed keeps the load order, and this shared position ties
    // the two together.
    QVector<Verdict> verdicts(inbox.records().size());
    QVector<int> listed;
    QVector<TRVPolicyRules::Candidate> candidates;
    for (int i = 0; i < inbox.records().size(); ++i) {
        const OperationMessage &record = inbox.records().at(i);
        const TRVPolicyRules::Skip skip = TRVPolicyRules::candidateTest(record, fncode, shown, now);
        if (skip == TRVPolicyRules::Skip::OtherFncode)
            continue;
        listed.append(i);
        // A candidate gets its verdict only after sorting, since its text depends on whether a
        // newer one has already taken the operation.
        if (skip == TRVPolicyRules::Skip::None)
            candidates.append({record.createdAt, i});
        else
            verdicts[i] = skipVerdict(skip, record, now);
    }
    // The loop below takes the first open candidate as the chosen one, so the order must be
    // settled before it.
    TRVPolicyRules::newestFirst(candidates.begin(), candidates.end());

    int chosen = -1;
    for (const TRVPolicyRules::Candidate &candidate : qAsConst(candidates)) {
        const OperationMessage &record = inbox.records().at(candidate.index);
        // The display shows from the file bound at load, when it is still there.
        const bool fileThere = !record.localPath().isEmpty() && TRVStoreFile::isPlainFile(record.localPath());
        Verdict verdict =
                counterVerdict(record, counters.value(record.id), false, fileThere, record.localPath(), hold, holdDetail);
        // Being open depends on the id and the counter alone. A newer record that is held back or
        // lacks its file still takes the operation, and no older one steps in, as in the display
        // claim.
        const bool open = verdict.code != QLatin1String("counter-closed") && verdict.code != QLatin1String("never");
        if (open && chosen < 0) {
            // With records created at 300 (closed), 200 (counting) and 100 (ready), the one of 200
            // is chosen. The closed one keeps its plain verdict, and the one of 100 is told that
            // the operation goes to the newer record.
            chosen = candidate.index;
        } else if (open) {
            verdict.detail +=
                    QStringLiteral(" This operation goes to %1 (newer) instead.").arg(inbox.records().at(chosen).id);
        }
        verdicts[candidate.index] = verdict;
    }

    QVariantList records;
    for (int i : qAsConst(listed)) {
        records.append(QVariantMap{{QStringLiteral("id"), inbox.records().at(i).id},
                                   {QStringLiteral("verdict"), verdicts.at(i).code},
                                   {QStringLiteral("detail"), verdicts.at(i).detail},
                                   {QStringLiteral("chosen"), i == chosen}});
    }
    result.insert(QStringLiteral("records"), records);
    // An empty verdict means that no record was chosen; the detail then says so, while the records
    // above still carry their own reasons.
    result.insert(QStringLiteral("verdict"), chosen >= 0 ? verdicts.at(chosen).code : QString());
    result.insert(QStringLiteral("detail"),
                  chosen >= 0
                          ? QStringLiteral("Record %1: %2").arg(inbox.records().at(chosen).id, verdicts.at(chosen).detail)
                          : QStringLiteral("No record of fncode \"%1\" can be chosen: nothing happens.").arg(fncode));
    return result;
}
