// Message intake: the policy inbox, records and the fncode table, display
// counter creation and the prefetch of message files.
#include "TRVOperationMessageService.h"

#include "TRVControlManger.h"
#include "TRVFileDownloader.h"
#include "TRVIniFormat.h"
#include "TRVLogging.h"
#include "TRVMessageFileName.h"
#include "TRVPolicyRules.h"
#include "TRVStoreFiles.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtCore/QUrl>

#include <memory>

void TRVOperationMessageService::loadStoredPolicies(QList<QJsonDocument> &out)
{
    const QString path = userFolder + TRVStoreFiles::inbox();
    const qint64 size = QFileInfo(path).size();
    // Beyond the byte bound the file is read by lines, as far as MaxInboxReadBytes: an entry longer
    // than MaxInboxEntryBytes is passed over unparsed, so that no planted value hides the others, and
    // the rest is kept in the file's order within MaxInboxBytes. Nothing is removed from such a file:
    // rewriting it would mean reading it all.
    const bool cut = size > MaxInboxBytes;
    QSettings::SettingsMap head;
    QStringList keys;
    std::unique_ptr<QSettings> inbox;
    int longEntries = 0;
    bool beyond = false;
    if (cut) {
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.read(MaxInboxReadBytes);
        // A line that the read bound cut through is no entry.
        if (bytes.size() >= MaxInboxReadBytes)
            bytes.truncate(bytes.lastIndexOf('\n') + 1);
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
        inbox = std::make_unique<QSettings>(path, TRVIniFormat::format());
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
        switch (TRVPolicyRules::inboxTiming(document.object(), QDateTime::currentMSecsSinceEpoch())) {
        case OperationMessage::Timing::Expired:
            if (inbox)
                inbox->remove(key);
            ++expired;
            break;
        case OperationMessage::Timing::Early:
            // Published ahead of time: kept until it is due.
            ++early;
            break;
        case OperationMessage::Timing::Due:
            out.append(document);
            ++taken;
            break;
        }
    }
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

void TRVOperationMessageService::parsePolicies(const QList<QJsonDocument> &policies)
{
    messages.clear();
    messages.reserve(policies.size());
    const bool logging = logFileOpen && config.logEnable();

    for (const QJsonDocument &document : policies) {
        if (logging)
            writeLog(QStringLiteral("MessagePolicyReply: ") + QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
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
    // The tracker builds the key of an operation only when it can match.
    if (controlManager)
        controlManager->setKeyTails(TRVPolicyRules::keyTails(fncodeTable));
    qCDebug(lcIntake) << messages.size() << "messages from" << policies.size() << "policies;" << fncodeTable.size()
                      << "fncodes known";
}

void TRVOperationMessageService::initDisplayCounters()
{
    QSettings counters(userFolder + TRVStoreFiles::counters(), TRVIniFormat::format());
    // The keys are read once; the set answers for every record.
    const QStringList keys = counters.allKeys();
    QSet<QString> known(keys.cbegin(), keys.cend());
    int created = 0;
    for (const OperationMessage &record : qAsConst(messages)) {
        // Without an id there is no key; the display step reads a missing entry as closed.
        if (record.id.isEmpty() || known.contains(record.id))
            continue;
        known.insert(record.id);
        // The file may compare keys without regard to case where the platform does.
        if (counters.contains(record.id))
            continue;
        counters.setValue(record.id, TRVPolicyRules::newCounterEntry(record));
        ++created;
    }
    qCDebug(lcIntake) << created << "display counters created";
}

void TRVOperationMessageService::prefetchResources()
{
    // Whether a name is on disk does not change during one pass: ask once per name.
    QHash<QString, bool> present;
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

        const QString path = userFolder + name;
        const auto known = present.constFind(name);
        // A folder or other non-file of that name is no message file.
        const bool exists = known != present.constEnd() ? known.value() : QFileInfo(path).isFile();
        present.insert(name, exists);
        if (exists) {
            bindLocalPath(i, path);
            continue;
        }
        if (downloads.contains(name) || queuedNames.contains(name))
            continue;
        if (refusedPaths.contains(path)) {
            qCDebug(lcIntake) << "no download for" << name << "- the disk refused it earlier in this process";
            continue;
        }

        const QString address = record.window.border ? record.window.url : record.window.image;
        if (!TRVFileDownloader::isDownloadable(QUrl(address, QUrl::TolerantMode))) {
            qCDebug(lcIntake) << "no download for" << name << "- not an http or https address";
            continue;
        }
        queuedDownloads.append({name, address, userFolder});
        queuedNames.insert(name);
    }
    startQueuedDownloads();
}

void TRVOperationMessageService::startQueuedDownloads()
{
    // A few at a time: each holds its body in memory until it is written.
    while (downloads.size() < maxParallelDownloads && !queuedDownloads.isEmpty()) {
        const QueuedDownload next = queuedDownloads.takeFirst();
        queuedNames.remove(next.fileName);
        auto *downloader = new TRVFileDownloader(next.address, networkAccess(), this, transferTimeout, downloadDeadline);
        downloads.insert(next.fileName, downloader);
        downloadFolders.insert(next.fileName, next.folder);
        connect(downloader, &TRVFileDownloader::downloaded, this, &TRVOperationMessageService::slotCreateDownloadFile);
    }
    if (!queuedDownloads.isEmpty())
        qCDebug(lcIntake) << downloads.size() << "downloads running," << queuedDownloads.size() << "waiting";
}

// The slot keeps the by-value signature it is declared with.
void TRVOperationMessageService::slotCreateDownloadFile(const QString &fileName)
{
    TRVFileDownloader *downloader = downloads.value(fileName);
    if (!downloader)
        return;
    // Whatever happens below, the name is free again, so the next load may try anew.
    downloads.remove(fileName);
    downloader->deleteLater();
    // The account may have changed since the request: the file belongs to the one that asked.
    const QString folder = downloadFolders.take(fileName);

    if (downloader->succeeded() && !folder.isEmpty()) {
        const QString path = folder + fileName;
        QSaveFile file(path);
        const QByteArray data = downloader->downloadedData();
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
            // A folder that takes no file at all may take them later; a name refused in a writable folder is
            // refused again, so it is not downloaded at every load.
            const bool folderWritable = QFileInfo(folder).isWritable();
            if (folderWritable)
                refusedPaths.insert(path);
            qCDebug(lcIntake) << "cannot write" << fileName << "into the user folder:" << file.errorString()
                              << (folderWritable ? "- not requested again in this process" : "");
        } else if (folder != userFolder) {
            qCDebug(lcIntake) << "downloaded" << fileName << "for the account before the switch; kept in its folder";
        } else {
            // Every record that names the file is bound now, whichever came first.
            for (int i = 0; i < messages.size(); ++i) {
                if (messages.at(i).fileName() == fileName)
                    bindLocalPath(i, path);
            }
        }
    }
    startQueuedDownloads();
}

void TRVOperationMessageService::bindLocalPath(int index, const QString &path)
{
    OperationMessage::MessageWindow &w = messages[index].window;
    if (w.border)
        w.urlLocalPath = path;
    else
        w.imageLocalPath = path;
}

void TRVOperationMessageService::releaseDeletedFile(const QString &path)
{
    // Still there (another popup holds it open where that stops deletion): the bindings stay right.
    if (QFileInfo::exists(path))
        return;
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
