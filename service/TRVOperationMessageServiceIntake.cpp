// Message intake: the policy inbox, records and the fncode table, display
// counter creation and the prefetch of message files.
#include "TRVOperationMessageService.h"

#include "OperationServerConfig.h"
#include "TRVFileDownloader.h"
#include "TRVLogging.h"
#include "TRVMessageFileName.h"
#include "TRVStoreFiles.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>

#include <cmath>
#include <limits>

namespace {

const QString kFrom = QStringLiteral("from");
const QString kEnd = QStringLiteral("end");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kMatchCount = QStringLiteral("matchCount");
const QString kId = QStringLiteral("id");
const QString kMessageHash = QStringLiteral("messageHash");
const QString kFncodeList = QStringLiteral("fncodeList");
const QString kDescribe = QStringLiteral("describe");
const QString kFncode = QStringLiteral("fncode");
const QString kDroppedFncode = QStringLiteral("1001");
const QString kWindow = QStringLiteral("window");
const QString kPushType = QStringLiteral("pushType");
const QString kName = QStringLiteral("name");
const QString kBorder = QStringLiteral("border");
const QString kTarget = QStringLiteral("target");
const QString kUrl = QStringLiteral("url");
const QString kImage = QStringLiteral("image");
const QString kNewCounter = QStringLiteral("-1");

// Milliseconds from a JSON number, truncated toward zero. Values beyond qint64
// are clamped instead of converted undefinedly; NaN and non-numbers read 0.
qint64 toMSecs(const QJsonValue &value)
{
    const double number = value.toDouble(0.0);
    if (std::isnan(number))
        return 0;
    // 2^63 is exactly representable; every double below it and above -2^63 fits.
    constexpr double limit = 9223372036854775808.0;
    if (number >= limit)
        return std::numeric_limits<qint64>::max();
    if (number <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

// An integer as QJsonValue::toInt reads it (a fraction reads 0), but clamped to
// the range of int instead of falling back to 0.
int toClampedInt(const QJsonValue &value)
{
    const double number = value.toDouble(0.0);
    if (std::isnan(number))
        return 0;
    if (number >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (number <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return std::trunc(number) == number ? int(number) : 0;
}

QJsonDocument decodeInboxValue(const QVariant &value)
{
    // The host writes the policy text as bytes in the local 8-bit code page.
    return QJsonDocument::fromJson(QString::fromLocal8Bit(value.toByteArray()).toUtf8());
}

} // namespace

void TRVOperationMessageService::loadStoredPolicies(QList<QJsonDocument> &out)
{
    QSettings inbox(userFolder + TRVStoreFiles::inbox(), QSettings::IniFormat);
    const QStringList keys = inbox.allKeys();
    out.reserve(out.size() + keys.size());
    int early = 0;
    int expired = 0;
    for (const QString &key : keys) {
        const QJsonDocument document = decodeInboxValue(inbox.value(key, QVariant()));
        if (document.isNull())
            continue; // not JSON: left in the file, ignored
        const QJsonObject policy = document.object();
        const qint64 from = policy.contains(kFrom) ? toMSecs(policy.value(kFrom)) : 0;
        const qint64 end = policy.contains(kEnd) ? toMSecs(policy.value(kEnd)) : 0;
        switch (OperationMessage::timingAt(QDateTime::currentMSecsSinceEpoch(), from, end)) {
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
    const bool logging = logFileOpen && OperationServerConfig::instance()->logEnable();

    for (const QJsonDocument &document : policies) {
        if (logging)
            writeLog(QStringLiteral("MessagePolicyReply: ") + QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
        if (document.isNull())
            continue;

        const QJsonObject policy = document.object();
        OperationMessage record;

        if (policy.contains(kFncodeList)) {
            const QJsonObject binding = policy.value(kFncodeList).toObject();
            if (binding.contains(kDescribe) && binding.contains(kFncode)) {
                const QString fncode = binding.value(kFncode).toString();
                if (fncode == kDroppedFncode)
                    continue;
                record.fncode = fncode;
                fncodeTable.insert(binding.value(kDescribe).toString(), fncode);
            }
        }

        if (policy.contains(kId))
            record.id = policy.value(kId).toString();
        if (policy.contains(kMessageHash))
            record.messageHash = policy.value(kMessageHash).toString();
        if (policy.contains(kMatchCount))
            record.matchCount = toClampedInt(policy.value(kMatchCount));
        if (policy.contains(kFrom))
            record.from = toMSecs(policy.value(kFrom));
        if (policy.contains(kEnd))
            record.end = toMSecs(policy.value(kEnd));
        if (policy.contains(kCreatedAt))
            record.createdAt = toMSecs(policy.value(kCreatedAt));

        if (policy.contains(kWindow)) {
            const QJsonObject window = policy.value(kWindow).toObject();
            OperationMessage::MessageWindow &w = record.window;
            if (window.contains(kPushType)) {
                const QString type = window.value(kPushType).toString();
                if (type == QLatin1String("broadcast"))
                    record.pushType = OperationMessage::Broadcast;
                else if (type == QLatin1String("login_user"))
                    record.pushType = OperationMessage::LoginUser;
                else if (type == QLatin1String("specify"))
                    record.pushType = OperationMessage::Specify;
            }
            if (window.contains(kName))
                w.name = window.value(kName).toString();
            if (window.contains(kBorder))
                w.border = window.value(kBorder).toBool(false);
            if (window.contains(kTarget))
                w.target = window.value(kTarget).toString();
            if (window.contains(kUrl)) {
                w.url = window.value(kUrl).toString();
                w.urlFileName = TRVMessageFileName::fromAddress(w.url);
                w.urlLocalPath = QLatin1String("");
            }
            if (policy.contains(kImage)) {
                w.image = policy.value(kImage).toString();
                w.imageFileName = TRVMessageFileName::fromAddress(w.image);
                w.imageLocalPath = QLatin1String("");
            }
        }
        messages.append(record);
    }
    qCDebug(lcIntake) << messages.size() << "messages from" << policies.size() << "policies;" << fncodeTable.size()
                      << "fncodes known";
}

void TRVOperationMessageService::initDisplayCounters()
{
    QSettings counters(userFolder + TRVStoreFiles::counters(), QSettings::IniFormat);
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
        counters.setValue(record.id,
                          QStringList{QString::number(record.end), QString::number(record.matchCount), kNewCounter,
                                      record.fileName()});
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
        queuedDownloads.append({name, address});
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
        if (!downloadNetwork)
            downloadNetwork = new QNetworkAccessManager(this);
        auto *downloader = new TRVFileDownloader(next.address, downloadNetwork, this, transferTimeout, downloadDeadline);
        downloads.insert(next.fileName, downloader);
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

    if (downloader->succeeded() && hasUserFolder("writing a downloaded file")) {
        const QString path = userFolder + fileName;
        QSaveFile file(path);
        const QByteArray data = downloader->downloadedData();
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
            // A folder that takes no file at all may take them later; a name refused in a writable folder is
            // refused again, so it is not downloaded at every load.
            const bool folderWritable = QFileInfo(userFolder).isWritable();
            if (folderWritable)
                refusedPaths.insert(path);
            qCDebug(lcIntake) << "cannot write" << fileName << "into the user folder:" << file.errorString()
                              << (folderWritable ? "- not requested again in this process" : "");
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
