#include "TRVReceiptOutbox.h"

#include "OperationServerConfig.h"
#include "TRVLogging.h"
#include "TRVOperationMessageService.h"
#include "TRVStoreFiles.h"

#include <QtCore/QDateTime>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>

namespace {

const QChar kSeparator = QLatin1Char('\n');
// A kept receipt is looked at again at least this often, so that age limits apply while the host runs.
const qint64 kLongestWaitMs = qint64(60) * 60 * 1000;

int g_firstBackoffMs = 30 * 1000;
int g_maxBackoffMs = 60 * 60 * 1000;

QString flightId(const QString &userFolder, const QString &key)
{
    return userFolder + kSeparator + key;
}

} // namespace

TRVReceiptOutbox::TRVReceiptOutbox(TRVOperationMessageService *service)
    : QObject(service)
    , service(service)
    , timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &TRVReceiptOutbox::onTimer);
}

TRVReceiptOutbox *TRVReceiptOutbox::of(TRVOperationMessageService *service)
{
    if (!service)
        return nullptr;
    auto *outbox = service->findChild<TRVReceiptOutbox *>(QString(), Qt::FindDirectChildrenOnly);
    return outbox ? outbox : new TRVReceiptOutbox(service);
}

QString TRVReceiptOutbox::filePath(const QString &userFolder)
{
    return userFolder.isEmpty() ? QString() : userFolder + TRVStoreFiles::outbox();
}

void TRVReceiptOutbox::setBackoff(int firstMs, int maxMs)
{
    g_firstBackoffMs = qMax(1, firstMs);
    g_maxBackoffMs = qMax(g_firstBackoffMs, maxMs);
}

qint64 TRVReceiptOutbox::backoffAfter(int attempts)
{
    qint64 wait = g_firstBackoffMs;
    for (int i = 1; i < attempts && wait < g_maxBackoffMs; ++i)
        wait *= 2;
    return qMin<qint64>(wait, g_maxBackoffMs);
}

void TRVReceiptOutbox::track(QNetworkReply *reply, const QString &userFolder, const QUrl &url, const QString &body)
{
    // Without a user folder there is nowhere to keep it: the receipt goes as it always did.
    if (!reply || userFolder.isEmpty())
        return;

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QSettings existing(filePath(userFolder), QSettings::IniFormat);
    Entry entry;
    do {
        entry.key =
                QStringLiteral("%1-%2").arg(now, 13, 10, QLatin1Char('0')).arg(sequence++ % 100000, 5, 10, QLatin1Char('0'));
    } while (existing.contains(entry.key));
    entry.firstSent = now;
    entry.nextAttempt = now;
    entry.url = url;
    entry.body = body;
    writeEntry(userFolder, entry);
    folders.insert(userFolder);
    inFlight.insert(flightId(userFolder, entry.key));
    enforceBounds(userFolder);
    watch(reply, userFolder, entry.key);
}

void TRVReceiptOutbox::resendAll(const QString &userFolder)
{
    if (userFolder.isEmpty())
        return;
    folders.insert(userFolder);
    queueDue(userFolder, true);
    sendNext();
}

namespace {

// An entry that does not read back has a first sending time of 0 and ages out at once.
void parseEntry(const QStringList &value, qint64 &firstSent, int &attempts, qint64 &nextAttempt, QUrl &url, QString &body)
{
    if (value.size() < 5)
        return;
    firstSent = value.at(0).toLongLong();
    attempts = value.at(1).toInt();
    nextAttempt = value.at(2).toLongLong();
    url = QUrl(value.at(3), QUrl::TolerantMode);
    body = value.at(4);
}

} // namespace

QList<TRVReceiptOutbox::Entry> TRVReceiptOutbox::readEntries(const QString &userFolder)
{
    QList<Entry> entries;
    const QSettings file(filePath(userFolder), QSettings::IniFormat);
    QStringList keys = file.allKeys();
    std::sort(keys.begin(), keys.end());
    for (const QString &key : qAsConst(keys)) {
        Entry entry;
        entry.key = key;
        parseEntry(file.value(key).toStringList(), entry.firstSent, entry.attempts, entry.nextAttempt, entry.url,
                   entry.body);
        entries.append(entry);
    }
    return entries;
}

bool TRVReceiptOutbox::readEntry(const QString &userFolder, const QString &key, Entry &entry)
{
    const QSettings file(filePath(userFolder), QSettings::IniFormat);
    if (!file.contains(key))
        return false;
    entry.key = key;
    parseEntry(file.value(key).toStringList(), entry.firstSent, entry.attempts, entry.nextAttempt, entry.url, entry.body);
    return true;
}

void TRVReceiptOutbox::writeEntry(const QString &userFolder, const Entry &entry)
{
    QSettings file(filePath(userFolder), QSettings::IniFormat);
    file.setValue(entry.key,
                  QStringList{QString::number(entry.firstSent), QString::number(entry.attempts),
                              QString::number(entry.nextAttempt), entry.url.toString(QUrl::FullyEncoded), entry.body});
    file.sync();
    if (file.status() != QSettings::NoError)
        qCDebug(lcDisplay).noquote() << "read receipt outbox" << filePath(userFolder) << "not writable";
}

void TRVReceiptOutbox::removeEntry(const QString &userFolder, const QString &key)
{
    QSettings file(filePath(userFolder), QSettings::IniFormat);
    file.remove(key);
}

QList<TRVReceiptOutbox::Entry> TRVReceiptOutbox::enforceBounds(const QString &userFolder)
{
    const QList<Entry> entries = readEntries(userFolder);
    const qint64 oldest = QDateTime::currentMSecsSinceEpoch() - MaxAgeMs;
    QList<Entry> kept;
    QStringList dropped;
    for (const Entry &entry : entries) {
        if (entry.firstSent < oldest) {
            qCWarning(lcDisplay).noquote() << "read receipt" << entry.key << "dropped: older than 7 days";
            dropped.append(entry.key);
        } else {
            kept.append(entry);
        }
    }
    while (kept.size() > MaxEntries) {
        qCWarning(lcDisplay).noquote() << "read receipt" << kept.first().key << "dropped: more than" << MaxEntries
                                       << "receipts kept";
        dropped.append(kept.takeFirst().key);
    }
    if (!dropped.isEmpty()) {
        QSettings file(filePath(userFolder), QSettings::IniFormat);
        for (const QString &key : qAsConst(dropped))
            file.remove(key);
    }
    return kept;
}

void TRVReceiptOutbox::watch(QNetworkReply *reply, const QString &userFolder, const QString &key)
{
    connect(reply, &QNetworkReply::finished, this, [this, reply, userFolder, key]() {
        settle(reply, userFolder, key);
        if (!sending && queue.isEmpty())
            schedule();
    });
}

void TRVReceiptOutbox::settle(QNetworkReply *reply, const QString &userFolder, const QString &key)
{
    inFlight.remove(flightId(userFolder, key));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No answer, a server error, or "try later": the receipt may still count. Anything else never will.
    const bool again = status == 0 || status >= 500 || status == 408 || status == 429;
    if (!again) {
        removeEntry(userFolder, key);
        qCDebug(lcDisplay).noquote() << "read receipt" << key << "answered" << status << "- removed from the outbox";
        return;
    }
    Entry entry;
    if (!readEntry(userFolder, key, entry))
        return; // dropped meanwhile, or never written
    entry.attempts += 1;
    entry.nextAttempt = QDateTime::currentMSecsSinceEpoch() + backoffAfter(entry.attempts);
    writeEntry(userFolder, entry);
    qCDebug(lcDisplay).noquote() << "read receipt" << key << "failed" << (status ? status : int(reply->error()))
                                 << "- attempt" << entry.attempts << "kept";
}

void TRVReceiptOutbox::queueDue(const QString &userFolder, bool everything)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const Entry &entry : enforceBounds(userFolder)) {
        const QString id = flightId(userFolder, entry.key);
        if (inFlight.contains(id) || queue.contains(id))
            continue;
        if (everything || entry.nextAttempt <= now)
            queue.append(id);
    }
}

void TRVReceiptOutbox::sendNext()
{
    while (!sending && !queue.isEmpty()) {
        const QString id = queue.takeFirst();
        const QString userFolder = id.section(kSeparator, 0, 0);
        const QString key = id.section(kSeparator, 1);
        Entry entry;
        if (inFlight.contains(id) || !readEntry(userFolder, key, entry))
            continue;

        // The same request as the first time, logged as every receipt is.
        service->writeLog(QStringLiteral("SendReadMessageRequest: ") + entry.url.toString(QUrl::RemovePassword)
                          + QLatin1Char('?') + entry.body);
        QNetworkRequest request(entry.url);
        request.setRawHeader(QByteArrayLiteral("Authorization"),
                             OperationServerConfig::instance()->readMessageAuthCode().toUtf8().toBase64());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        request.setTransferTimeout(transferTimeout);
        // Made with the first resend: an empty outbox needs no network at all.
        if (!network)
            network = new QNetworkAccessManager(this);
        QNetworkReply *reply = network->post(request, entry.body.toUtf8());
        inFlight.insert(id);
        sending = true;
        connect(reply, &QNetworkReply::readyRead, this,
                [this, reply]() { service->parseReadMessageReply(reply->readAll()); });
        connect(reply, &QNetworkReply::finished, this, [this, reply, userFolder, key]() {
            if (reply->bytesAvailable() > 0)
                service->parseReadMessageReply(reply->readAll());
            sending = false;
            settle(reply, userFolder, key);
            reply->deleteLater();
            sendNext();
        });
    }
    if (!sending)
        schedule();
}

void TRVReceiptOutbox::schedule()
{
    qint64 next = -1;
    for (const QString &userFolder : qAsConst(folders)) {
        for (const Entry &entry : readEntries(userFolder)) {
            const QString id = flightId(userFolder, entry.key);
            if (inFlight.contains(id) || queue.contains(id))
                continue;
            if (next < 0 || entry.nextAttempt < next)
                next = entry.nextAttempt;
        }
    }
    if (next < 0) {
        timer->stop();
        return;
    }
    const qint64 wait = qBound<qint64>(0, next - QDateTime::currentMSecsSinceEpoch(), kLongestWaitMs);
    timer->start(int(wait));
}

void TRVReceiptOutbox::onTimer()
{
    for (const QString &userFolder : qAsConst(folders))
        queueDue(userFolder, false);
    sendNext();
}
