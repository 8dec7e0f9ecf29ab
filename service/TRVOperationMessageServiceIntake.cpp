// Message intake: the policy inbox, records and the fncode table, display
// counter creation and the prefetch of message files.
#include "TRVOperationMessageService.h"

#include "TRVFileDownloader.h"
#include "TRVIniFormat.h"
#include "TRVLogging.h"
#include "TRVMessageFileName.h"
#include "TRVPolicyRules.h"
#include "TRVStoreFiles.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtCore/QUrl>

void TRVOperationMessageService::loadStoredPolicies(QList<QJsonDocument> &out)
{
    QSettings inbox(userFolder + TRVStoreFiles::inbox(), TRVIniFormat::format());
    const QStringList keys = inbox.allKeys();
    out.reserve(out.size() + keys.size());
    int early = 0;
    int expired = 0;
    for (const QString &key : keys) {
        const QJsonDocument document = TRVPolicyRules::decodeInboxValue(inbox.value(key, QVariant()));
        if (document.isNull())
            continue; // not JSON: left in the file, ignored
        switch (TRVPolicyRules::inboxTiming(document.object(), QDateTime::currentMSecsSinceEpoch())) {
        case OperationMessage::Timing::Expired:
            inbox.remove(key);
            ++expired;
            break;
        case OperationMessage::Timing::Early:
            // Published ahead of time: kept until it is due.
            ++early;
            break;
        case OperationMessage::Timing::Due:
            out.append(document);
            break;
        }
    }
    qCDebug(lcIntake) << "inbox:" << keys.size() << "entries," << expired << "expired," << early << "not yet due";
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
            writtenFiles.remove(path);
            const bool folderWritable = QFileInfo(folder).isWritable();
            if (folderWritable)
                refusedPaths.insert(path);
            qCDebug(lcIntake) << "cannot write" << fileName << "into the user folder:" << file.errorString()
                              << (folderWritable ? "- not requested again in this process" : "");
        } else {
            // The page's origin at display: these bytes, from this address, asked for by that one.
            writtenFiles.insert(path,
                                {downloader->requestedAddress(), downloader->finalAddress(),
                                 QCryptographicHash::hash(data, QCryptographicHash::Sha256)});
            if (folder != userFolder) {
                qCDebug(lcIntake) << "downloaded" << fileName << "for the account before the switch; kept in its folder";
            } else {
                // Every record that names the file is bound now, whichever came first.
                for (int i = 0; i < messages.size(); ++i) {
                    if (messages.at(i).fileName() == fileName)
                        bindLocalPath(i, path);
                }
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
