// The intake: the policy inbox, records and the fncode table, display counter creation and
// the prefetch of message files.
#include "TRVMessageInbox.h"

#include "TRVCounterStore.h"
#include "TRVDiagnosticLog.h"
#include "TRVFileDownloader.h"
#include "TRVFolders.h"
#include "TRVHeldStores.h"
#include "TRVIniFormat.h"
#include "TRVLogging.h"
#include "TRVMessageFileName.h"
#include "TRVPolicyRules.h"
#include "TRVStore.h"
#include "TRVStoreFile.h"
#include "TRVStoreFiles.h"
#include "TRVStoreLock.h"

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <algorithm>
#include <memory>

TRVMessageInbox::TRVMessageInbox(const TRVFolders &folders, TRVHeldStores &stores,
                                 std::function<TRVCounterStore &()> counterStore, TRVDiagnosticLog &log,
                                 std::function<QNetworkAccessManager *()> network, QObject *parent)
    : QObject(parent)
    , folders(folders)
    , stores(stores)
    , counterStore(std::move(counterStore))
    , log(log)
    , network(std::move(network))
{
}

void TRVMessageInbox::removeRecord(int index)
{
    if (index >= 0 && index < messages.size()) {
        messages.removeAt(index);
        recordsByFncodeValid = false;
    }
}

const QVector<int> &TRVMessageInbox::recordsOf(const QString &fncode) const
{
    if (!recordsByFncodeValid) {
        recordsByFncode.clear();
        for (int i = 0; i < messages.size(); ++i)
            recordsByFncode[messages.at(i).fncode].append(i);
        recordsByFncodeValid = true;
    }
    static const QVector<int> none;
    const auto found = recordsByFncode.constFind(fncode);
    return found == recordsByFncode.constEnd() ? none : *found;
}

void TRVMessageInbox::loadStoredPolicies(QList<QJsonDocument> &out)
{
    inboxIds.clear();
    if (!folders.isSafe(folders.user())) {
        qCDebug(lcIntake) << "inbox not read: the user folder" << folders.user() << "is missing or a link";
        return;
    }
    // The host's component writes the inbox through QSettings, which takes this same lock.
    const QString path = folders.user() + TRVStoreFiles::inbox();
    const TRVStoreLock lock(path);
    const qint64 size = TRVStoreFile::isPlainFile(path) ? QFileInfo(path).size() : 0;
    // Beyond the byte bound the file is read by lines, as far as MaxInboxReadBytes: an entry longer
    // than MaxInboxEntryBytes is passed over unparsed, so that no planted value hides the others, and
    // the rest is kept in the file's order within MaxInboxBytes. Nothing is removed from such a file:
    // rewriting it would mean reading it all.
    const bool cut = size > MaxInboxBytes;
    QSettings::SettingsMap head;
    QStringList keys;
    std::unique_ptr<TRVStore> inbox;
    int longEntries = 0;
    bool beyond = false;
    if (cut) {
        QByteArray bytes;
        // Never through a link; a file beyond the read bound is not read at all.
        if (TRVStoreFile::read(path, MaxInboxReadBytes, bytes) != TRVStoreFile::Read::Ok)
            bytes.clear();
        QByteArray kept;
        int at = 0;
        while (at < bytes.size()) {
            int end = bytes.indexOf('\n', at);
            end = end < 0 ? int(bytes.size()) : end + 1;
            const int length = end - at;
            if (length > MaxInboxEntryBytes) {
                ++longEntries;
            } else if (kept.size() + length > MaxInboxBytes) {
                beyond = true;
                break;
            } else {
                kept.append(bytes.constData() + at, length);
            }
            at = end;
        }
        beyond = beyond || (size > bytes.size());
        QBuffer buffer(&kept);
        buffer.open(QIODevice::ReadOnly);
        TRVIniFormat::read(buffer, head);
        keys = head.keys();
    } else {
        inbox = std::make_unique<TRVStore>(path);
        keys = inbox->allKeys();
    }

    int early = 0;
    int expired = 0;
    int leftOut = 0;
    QString firstLeftOut;
    const int room = MaxInboxPolicies - int(out.size());
    out.reserve(out.size() + qMin(int(keys.size()), qMax(room, 0)));
    int taken = 0;
    for (const QString &key : qAsConst(keys)) {
        if (taken >= room) {
            // Not even decoded: the bound is on the time a load takes.
            if (leftOut++ == 0)
                firstLeftOut = key;
            continue;
        }
        const QJsonDocument document = TRVPolicyRules::decodeInboxValue(cut ? head.value(key) : inbox->value(key));
        if (document.isNull())
            continue; // not JSON: left in the file, ignored
        const QJsonObject policy = document.object();
        switch (TRVPolicyRules::inboxTiming(policy, QDateTime::currentMSecsSinceEpoch())) {
        case OperationMessage::Timing::Expired:
            if (inbox)
                inbox->remove(key);
            ++expired;
            break;
        case OperationMessage::Timing::Early:
            // Published ahead of time: kept until it is due.
            inboxIds.insert(policy.value(QStringLiteral("id")).toString());
            ++early;
            break;
        case OperationMessage::Timing::Due:
            inboxIds.insert(policy.value(QStringLiteral("id")).toString());
            out.append(document);
            ++taken;
            break;
        }
    }
    // Removals that cannot be written are made again at the next load.
    if (inbox)
        inbox->save();
    qCDebug(lcIntake) << "inbox:" << keys.size() << "entries," << expired << "expired," << early << "not yet due";
    if (longEntries > 0)
        qCWarning(lcService).noquote() << "inbox" << path << ":" << longEntries << "entries longer than"
                                       << MaxInboxEntryBytes << "bytes left out unread";
    if (beyond)
        qCWarning(lcService).noquote() << "inbox" << path << "holds" << size << "bytes: only its first" << MaxInboxBytes
                                       << "bytes of entries are read (" << keys.size()
                                       << "entries), the rest is left out, and no expired policy is removed";
    if (leftOut > 0)
        qCWarning(lcService).noquote() << "inbox" << path << ":" << leftOut << "policies left out, from" << firstLeftOut
                                       << "on: one load takes the first" << MaxInboxPolicies
                                       << "due policies in key order";
}

void TRVMessageInbox::parsePolicies(const QList<QJsonDocument> &policies)
{
    messages.clear();
    recordsByFncodeValid = false;
    messages.reserve(policies.size());
    const bool logging = log.isOpen() && log.isEnabled();
    // One write for the load's entries rather than one (and its system calls) per policy.
    if (logging)
        log.beginBatch();

    for (const QJsonDocument &document : policies) {
        if (logging)
            log.write(QStringLiteral("MessagePolicyReply: ") + QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
        if (document.isNull())
            continue;

        OperationMessage record;
        const TRVPolicyRules::Reading reading = TRVPolicyRules::readPolicy(document.object(), record);
        if (reading.dropped)
            continue;
        if (reading.bound)
            fncodeTable.insert(reading.describe, record.fncode);
        messages.append(record);
    }
    if (logging)
        log.endBatch();
    qCDebug(lcIntake) << messages.size() << "messages from" << policies.size() << "policies;" << fncodeTable.size()
                      << "fncodes known";
}

void TRVMessageInbox::initDisplayCounters()
{
    if (!folders.isSafe(folders.user()))
        return;
    const QString path = folders.user() + TRVStoreFiles::counters();
    const TRVStoreLock lock(path);
    TRVStore counters = counterStore().lockedRead();
    int created = 0;
    QSet<QString> loaded;
    for (const OperationMessage &record : qAsConst(messages)) {
        // Without an id there is no key; the display step reads a missing entry as closed.
        if (record.id.isEmpty())
            continue;
        loaded.insert(record.id);
        if (counters.contains(record.id))
            continue;
        counters.setValue(record.id, TRVPolicyRules::newCounterEntry(record));
        ++created;
    }
    // Entries of policies gone from the inbox go a while after their end, so that the store does
    // not grow with every message ever shown; a policy published again within that time keeps its count.
    const qint64 removeBefore = QDateTime::currentMSecsSinceEpoch() - CounterKeepAfterEndMs;
    int removed = 0;
    const QStringList keys = counters.allKeys();
    for (const QString &id : keys) {
        if (loaded.contains(id) || inboxIds.contains(id))
            continue;
        // Only entries of the library's own form: what else the file holds is not its to judge.
        const QStringList entry = counters.value(id).toStringList();
        bool ok = false;
        const qint64 end = entry.size() >= 4 ? entry.at(0).toLongLong(&ok) : 0;
        if (ok && end < removeBefore) {
            counters.remove(id);
            ++removed;
        }
    }
    counterStore().save(counters);
    qCDebug(lcIntake) << created << "display counters created," << removed << "of policies long ended removed";
}

bool TRVMessageInbox::hasWebMessageToShow()
{
    // Its file is there or on its way, and its counter is open.
    const auto mayShow = [this](const OperationMessage &record) {
        const QString name = record.fileName();
        return record.window.border
                && (!record.localPath().isEmpty() || downloads.contains(name) || queuedNames.contains(name));
    };
    const auto web = std::find_if(messages.cbegin(), messages.cend(), mayShow);
    if (web == messages.cend() || !folders.isSafe(folders.user()))
        return false;
    // The counters in memory, just brought up to date by the load: no second read of the file.
    const TRVStore &counters = counterStore().entries();
    return std::any_of(web, messages.cend(), [&](const OperationMessage &record) {
        return mayShow(record) && TRVPolicyRules::isCounterOpen(counters.value(record.id));
    });
}

void TRVMessageInbox::prefetchResources()
{
    // Whether a name is on disk does not change during one pass: ask once per name.
    QHash<QString, bool> present;
    if (!folders.isSafe(folders.user()))
        return;
    for (int i = 0; i < messages.size(); ++i) {
        const OperationMessage &record = messages.at(i);
        const QString name = record.fileName();
        const TRVMessageFileName::Verdict verdict = TRVMessageFileName::check(name);
        if (verdict != TRVMessageFileName::Acceptable) {
            if (!name.isEmpty())
                qCDebug(lcIntake) << "record" << record.id << "file name" << name
                                  << "refused:" << TRVMessageFileName::describe(verdict);
            continue;
        }

        const QString path = folders.user() + name;
        const auto known = present.constFind(name);
        // A folder or other non-file of that name is no message file.
        // A link in its place counts as no file: the download replaces it.
        bool exists = false;
        if (known != present.constEnd()) {
            exists = known.value();
        } else {
            exists = TRVStoreFile::isPlainFile(path);
            if (!exists && TRVStoreFile::isLink(path))
                TRVStoreFile::reportLink(path);
        }
        present.insert(name, exists);
        if (exists) {
            bindLocalPath(i, path);
            continue;
        }
        if (downloads.contains(name) || queuedNames.contains(name))
            continue;
        if (refusedPaths.contains(path)) {
            qCDebug(lcIntake) << "no download for" << name << "- the file system refused the name earlier in this process";
            continue;
        }

        const QString address = record.window.border ? record.window.url : record.window.image;
        if (!TRVFileDownloader::isDownloadable(QUrl(address, QUrl::TolerantMode))) {
            qCDebug(lcIntake) << "no download for" << name << "- not an http or https address";
            continue;
        }
        queuedDownloads.append({name, address, folders.user()});
        queuedNames.insert(name);
    }
    startQueuedDownloads();
}

void TRVMessageInbox::startQueuedDownloads()
{
    // A few at a time: each holds its body in memory until it is written.
    while (downloads.size() < maxParallelDownloads && !queuedDownloads.isEmpty()) {
        const QueuedDownload next = queuedDownloads.takeFirst();
        queuedNames.remove(next.fileName);
        auto *downloader = new TRVFileDownloader(next.address, network(), this, transferTimeout, downloadDeadline);
        downloads.insert(next.fileName, downloader);
        downloadFolders.insert(next.fileName, next.folder);
        connect(downloader, &TRVFileDownloader::downloaded, this, &TRVMessageInbox::slotCreateDownloadFile);
    }
    if (!queuedDownloads.isEmpty())
        qCDebug(lcIntake) << downloads.size() << "downloads running," << queuedDownloads.size() << "waiting";
}

// The slot keeps the by-value signature it is declared with.
void TRVMessageInbox::slotCreateDownloadFile(const QString &fileName)
{
    TRVFileDownloader *downloader = downloads.value(fileName);
    if (!downloader)
        return;
    // Whatever happens below, the name is free again, so the next load may try anew.
    downloads.remove(fileName);
    downloader->deleteLater();
    // The account may have changed since the request: the file belongs to the one that asked.
    const QString folder = downloadFolders.take(fileName);

    if (downloader->succeeded() && !folder.isEmpty())
        landDownload(folder, fileName, downloader->downloadedData(), downloader->requestedAddress(),
                     downloader->finalAddress());
    startQueuedDownloads();
}

void TRVMessageInbox::bindLocalPath(int index, const QString &path)
{
    OperationMessage::MessageWindow &w = messages[index].window;
    if (w.border)
        w.urlLocalPath = path;
    else
        w.imageLocalPath = path;
}

void TRVMessageInbox::landDownload(const QString &folder, const QString &fileName, const QByteArray &data,
                                   const QString &requested, const QUrl &source)
{
    if (!folders.isSafe(folder)) {
        qCDebug(lcIntake) << "download of" << fileName << "dropped: its folder" << folder << "is missing or a link";
        return;
    }
    const QString path = folder + fileName;
    // Under the counters' lock: a popup of another process that closes meanwhile sees the file
    // landed, or this sees its message closed.
    const QString countersPath = folder + TRVStoreFiles::counters();
    const TRVStoreLock lock(countersPath);
    if (!fileStillNeeded(folder, stores.read(countersPath), fileName)) {
        qCDebug(lcIntake) << "download of" << fileName << "dropped: no message waits for it any more";
        return;
    }
    QString error;
    const TRVStoreFile::Failure failure = TRVStoreFile::write(path, data, &error);
    if (failure != TRVStoreFile::Failure::None)
        writtenFiles.remove(path);
    switch (failure) {
    case TRVStoreFile::Failure::None:
        // The page's origin at display: these bytes, from this address, asked for by that one.
        writtenFiles.insert(path, {requested, source, QCryptographicHash::hash(data, QCryptographicHash::Sha256)});
        break;
    case TRVStoreFile::Failure::Name:
        // Refused again at every try: not requested again in this process.
        refusedPaths.insert(path);
        qCWarning(lcService).noquote() << "message file" << path << "not written: the file system refuses the name ("
                                       << error << ") - not requested again in this process";
        return;
    case TRVStoreFile::Failure::Other:
        qCWarning(lcService).noquote() << "message file" << path << "not written:" << error
                                       << "- downloaded again at the next load";
        return;
    }
    if (folder != folders.user()) {
        qCDebug(lcIntake) << "downloaded" << fileName << "for the account before the switch; kept in its folder";
        return;
    }
    // Every record that names the file is bound now, whichever came first.
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).fileName() == fileName)
            bindLocalPath(i, path);
    }
}

bool TRVMessageInbox::fileStillNeeded(const QString &folder, const TRVStore &counters, const QString &name,
                                      const QString &exceptId) const
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto isOpen = [&counters, now](const QString &id, const QString *file) {
        const QStringList entry = counters.value(id).toStringList();
        int limit = 0;
        int counter = 0;
        if (entry.size() < 4 || (file && entry.at(3) != *file) || !TRVPolicyRules::readCounter(entry, limit, counter)
            || TRVPolicyRules::counterStep(limit, counter) == TRVPolicyRules::CounterStep::Closed)
            return false;
        bool ok = false;
        const qint64 end = entry.at(0).toLongLong(&ok);
        return !ok || end >= now;
    };
    // A record of this process whose entry still names an earlier file of its policy.
    if (folder == folders.user()) {
        for (const OperationMessage &record : messages) {
            if (record.id != exceptId && record.fileName() == name && isOpen(record.id, nullptr))
                return true;
        }
    }
    // Any other host's record: its entry names the file.
    const QStringList ids = counters.allKeys();
    for (const QString &id : ids) {
        if (id != exceptId && isOpen(id, &name))
            return true;
    }
    return false;
}

void TRVMessageInbox::releaseDeletedFile(const QString &path, const QByteArray &keep)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    if (!keep.isNull() && folders.isSafe(folder)) {
        const QString countersPath = folder + TRVStoreFiles::counters();
        const TRVStoreLock lock(countersPath);
        if (fileStillNeeded(folder, stores.read(countersPath), name)) {
            // The popup removed it; another message, here or in another host, still shows it.
            if (TRVStoreFile::isPlainFile(path) || TRVStoreFile::write(path, keep) == TRVStoreFile::Failure::None) {
                qCDebug(lcDisplay).noquote() << "file" << path << "kept for the other messages that show it";
                return;
            }
        }
    }
    // Still there (another popup holds it open where that stops deletion): the bindings stay right.
    if (TRVStoreFile::isPlainFile(path))
        return;
    writtenFiles.remove(path);
    int released = 0;
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).localPath() == path) {
            bindLocalPath(i, QString());
            ++released;
        }
    }
    if (released > 0)
        qCDebug(lcDisplay).noquote() << "file" << path << "deleted with its popup;" << released
                                     << "other records download it again at the next load";
}

QUrl TRVMessageInbox::pageSource(const OperationMessage &chosen, const QString &file) const
{
    // Files are shared by name: a planted file, one that was there before this process, one fetched
    // for another address or changed since it was written counts as public.
    const auto written = writtenFiles.constFind(file);
    if (written == writtenFiles.constEnd() || written->requested != chosen.window.url)
        return QUrl();
    QFile bytes(file);
    if (!QFileInfo(file).isFile() || !bytes.open(QIODevice::ReadOnly) || bytes.size() > TRVFileDownloader::maxBodySize)
        return QUrl();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&bytes) || hash.result() != written->sha256)
        return QUrl();
    return written->source;
}
