#include "TRVReceiptOutbox.h"

#include "TRVLogging.h"
#include "TRVOperationMessageService.h"
#include "TRVStore.h"
#include "TRVStoreFile.h"
#include "TRVStoreFiles.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMetaEnum>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>

namespace {

const QChar kSeparator = QLatin1Char('\n');
// A kept receipt is looked at again at least this often, so that age limits apply while the host runs.
const qint64 kLongestWaitMs = qint64(60) * 60 * 1000;
// A first sending time later than this is no time this machine's clock gave.
const qint64 kClockSlackMs = qint64(60) * 1000;
// No file this library writes comes near this: every entry at its bound, its text escaped by the INI format.
const qint64 kMaxFileBytes = qint64(TRVReceiptOutbox::MaxEntries) * (2 * TRVReceiptOutbox::MaxEntryBytes + 256);

QString flightId(const QString &userFolder, const QString &key)
{
    return userFolder + kSeparator + key;
}

QString errorName(QNetworkReply::NetworkError error)
{
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : QStringLiteral("NetworkError(%1)").arg(int(error));
}

// The errors Qt gives for an HTTP status: the answer itself came, whatever it says.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::NoError
            || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
            || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
            || error == QNetworkReply::ProtocolInvalidOperationError
            || error == QNetworkReply::ProxyAuthenticationRequiredError;
}

int entryBytes(const QString &url, const QString &body)
{
    return url.toUtf8().size() + body.toUtf8().size();
}

// A key as this library writes it: the first sending time in 13 digits, a dash, 5 digits.
bool isOwnKey(const QString &key, qint64 firstSent)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{13}-[0-9]{5}$"));
    return pattern.match(key).hasMatch() && key.left(13).toLongLong() == firstSent;
}

} // namespace

TRVReceiptOutbox::TRVReceiptOutbox(TRVOperationMessageService *service, QNetworkAccessManager *network,
                                   const QString &messageServer, const QString &authCode)
    : QObject(service)
    , service(service)
    , network(network)
    , timer(new QTimer(this))
    , authorization(authCode.toUtf8().toBase64())
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &TRVReceiptOutbox::onTimer);

    const QUrl url(messageServer + QStringLiteral("/read"), QUrl::TolerantMode);
    if (messageServer.isEmpty()) {
        problem = QStringLiteral("no message server configured (OperationMessageServer is empty)");
    } else if (!url.isValid() || url.host().isEmpty()
               || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        problem = QStringLiteral("the message server address \"%1\" is not an http or https address").arg(messageServer);
    } else {
        receiptAddress = url;
        addressText = url.toString(QUrl::FullyEncoded);
    }
}

bool TRVReceiptOutbox::idle() const
{
    return flights.isEmpty() && queue.isEmpty() && !timer->isActive();
}

QString TRVReceiptOutbox::filePath(const QString &userFolder)
{
    return userFolder.isEmpty() ? QString() : userFolder + TRVStoreFiles::outbox();
}

void TRVReceiptOutbox::setBackoff(int firstMs, int maxMs)
{
    firstBackoffMs = qMax(1, firstMs);
    maxBackoffMs = qMax(firstBackoffMs, maxMs);
}

qint64 TRVReceiptOutbox::backoffAfter(int attempts) const
{
    qint64 wait = firstBackoffMs;
    for (int i = 1; i < attempts && wait < maxBackoffMs; ++i)
        wait *= 2;
    return qMin<qint64>(wait, maxBackoffMs);
}

// ---- the file, held in memory --------------------------------------------------------------------

TRVReceiptOutbox::Folder &TRVReceiptOutbox::load(const QString &userFolder)
{
    Folder &folder = folders[userFolder];
    const QFileInfo info(filePath(userFolder));
    const bool exists = info.exists();
    if (!folder.known || folder.size != (exists ? info.size() : -1)
        || folder.modified != (exists ? info.lastModified() : QDateTime()))
        readFile(userFolder, folder);
    return folder;
}

void TRVReceiptOutbox::noteFileState(const QString &userFolder, Folder &folder) const
{
    const QFileInfo info(filePath(userFolder));
    folder.known = true;
    folder.size = info.exists() ? info.size() : -1;
    folder.modified = info.exists() ? info.lastModified() : QDateTime();
}

namespace {

// False when the value is not the five items this library writes.
bool parseValue(const QVariant &value, qint64 &firstSent, int &attempts, qint64 &nextAttempt, QString &url, QString &body)
{
    const QStringList items = value.toStringList();
    if (value.userType() != QMetaType::QStringList || items.size() != 5)
        return false;
    bool ok[3] = {};
    firstSent = items.at(0).toLongLong(&ok[0]);
    attempts = items.at(1).toInt(&ok[1]);
    nextAttempt = items.at(2).toLongLong(&ok[2]);
    url = items.at(3);
    body = items.at(4);
    return ok[0] && ok[1] && ok[2] && attempts >= 0;
}

} // namespace

void TRVReceiptOutbox::readFile(const QString &userFolder, Folder &folder)
{
    ++reads;
    folder.entries.clear();
    const QString path = filePath(userFolder);
    const QFileInfo info(path);
    if (info.isFile() && info.size() > kMaxFileBytes) {
        // Read as it is, it would hold the host for seconds at every step: it cannot be the library's.
        qCWarning(lcDisplay).noquote() << "read receipt outbox" << path << "dropped:" << info.size()
                                       << "bytes, more than this library ever writes";
        TRVStoreFile::remove(path);
        noteFileState(userFolder, folder);
        return;
    }

    QStringList dropped;
    {
        TRVStore file(path);
        QStringList keys = file.allKeys();
        std::sort(keys.begin(), keys.end());
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const QString &key : qAsConst(keys)) {
            Entry entry;
            entry.key = key;
            const bool parsed = parseValue(file.value(key), entry.firstSent, entry.attempts, entry.nextAttempt,
                                           entry.url, entry.body);
            const QString why = parsed ? foreignReason(entry, now) : QStringLiteral("not a receipt this library writes");
            if (why.isEmpty()) {
                folder.entries.append(entry);
                continue;
            }
            // Quoted: the key is whatever the file held.
            qCWarning(lcDisplay).nospace() << "read receipt " << key.left(64) << " dropped: " << qPrintable(why);
            dropped.append(key);
        }
        for (const QString &key : qAsConst(dropped))
            file.remove(key);
        file.save();
    }
    noteFileState(userFolder, folder);
}

QString TRVReceiptOutbox::foreignReason(const Entry &entry, qint64 now) const
{
    if (!isOwnKey(entry.key, entry.firstSent))
        return QStringLiteral("not a receipt this library writes");
    if (entry.url != addressText)
        return QStringLiteral("names another address than the message server's");
    if (entry.firstSent > now + kClockSlackMs)
        return QStringLiteral("first sent in the future");
    if (entryBytes(entry.url, entry.body) > MaxEntryBytes)
        return QStringLiteral("more than %1 bytes").arg(MaxEntryBytes);
    return QString();
}

TRVReceiptOutbox::Entry *TRVReceiptOutbox::find(const QString &userFolder, const QString &key)
{
    QList<Entry> &entries = load(userFolder).entries;
    const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry &entry, const QString &k) { return entry.key < k; });
    return it != entries.end() && it->key == key ? &*it : nullptr;
}

void TRVReceiptOutbox::writeEntry(const QString &userFolder, const Entry &entry)
{
    Folder &folder = load(userFolder); // what others wrote meanwhile, before this is added to it
    bool written = false;
    {
        TRVStore file(filePath(userFolder));
        file.setValue(entry.key,
                      QStringList{QString::number(entry.firstSent), QString::number(entry.attempts),
                                  QString::number(entry.nextAttempt), entry.url, entry.body});
        written = file.save();
    }
    // Held only as far as the file holds it: what cannot be kept is not resent from memory either.
    QList<Entry> &entries = folder.entries;
    const auto it = std::lower_bound(entries.begin(), entries.end(), entry.key,
                                     [](const Entry &e, const QString &k) { return e.key < k; });
    const bool present = it != entries.end() && it->key == entry.key;
    if (written && present)
        *it = entry;
    else if (written)
        entries.insert(it, entry);
    else if (present)
        entries.erase(it);
    if (!written)
        qCDebug(lcDisplay).noquote() << "read receipt outbox" << filePath(userFolder) << "not writable";
    noteFileState(userFolder, folder);
}

void TRVReceiptOutbox::removeEntries(const QString &userFolder, const QStringList &keys)
{
    if (keys.isEmpty())
        return;
    Folder &folder = load(userFolder);
    {
        TRVStore file(filePath(userFolder));
        for (const QString &key : keys)
            file.remove(key);
        file.save();
    }
    folder.entries.erase(std::remove_if(folder.entries.begin(), folder.entries.end(),
                                        [&keys](const Entry &entry) { return keys.contains(entry.key); }),
                         folder.entries.end());
    noteFileState(userFolder, folder);
}

void TRVReceiptOutbox::enforceBounds(const QString &userFolder)
{
    const QList<Entry> &entries = load(userFolder).entries;
    const qint64 oldest = QDateTime::currentMSecsSinceEpoch() - MaxAgeMs;
    QStringList dropped;
    int kept = 0;
    for (const Entry &entry : entries) {
        if (entry.firstSent < oldest) {
            qCWarning(lcDisplay).noquote() << "read receipt" << entry.key << "dropped: older than 7 days";
            dropped.append(entry.key);
        } else {
            ++kept;
        }
    }
    for (const Entry &entry : entries) {
        if (kept <= MaxEntries)
            break;
        if (dropped.contains(entry.key))
            continue;
        qCWarning(lcDisplay).noquote() << "read receipt" << entry.key << "dropped: more than" << MaxEntries
                                       << "receipts kept";
        dropped.append(entry.key);
        --kept;
    }
    removeEntries(userFolder, dropped);
}

// ---- sending -------------------------------------------------------------------------------------

QNetworkReply *TRVReceiptOutbox::post(const QString &body)
{
    // The one place a receipt request is made: its address, its headers, its bounds.
    QNetworkRequest request(receiptAddress);
    request.setRawHeader(QByteArrayLiteral("Authorization"), authorization);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The access code is for this address only: a redirect is an answer, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(transferTimeout);
    QNetworkReply *reply = (network ? network : service->networkAccess())->post(request, body.toUtf8());
    reply->setReadBufferSize(MaxAnswerBytes);
    // The stall timer restarts with every byte; this one does not.
    QTimer::singleShot(deadline, reply, [this, reply]() {
        const auto it = flights.find(reply);
        if (it == flights.end())
            return;
        it->late = true;
        reply->abort();
    });
    return reply;
}

void TRVReceiptOutbox::send(const QString &userFolder, const QString &body, const QString &label)
{
    if (receiptAddress.isEmpty())
        return;
    QNetworkReply *reply = post(body);
    Flight flight;
    flight.folder = userFolder;
    flight.label = label;
    // Without a user folder there is nowhere to keep it: the receipt goes as it always did.
    if (!userFolder.isEmpty()) {
        const int bytes = entryBytes(addressText, body);
        if (bytes > MaxEntryBytes) {
            qCWarning(lcDisplay).noquote() << "read receipt" << label << "not kept for resending:" << bytes
                                           << "bytes, more than" << MaxEntryBytes;
        } else {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            Entry entry;
            do {
                entry.key = QStringLiteral("%1-%2")
                                    .arg(now, 13, 10, QLatin1Char('0'))
                                    .arg(sequence++ % 100000, 5, 10, QLatin1Char('0'));
            } while (find(userFolder, entry.key));
            entry.firstSent = now;
            entry.nextAttempt = now;
            entry.url = addressText;
            entry.body = body;
            writeEntry(userFolder, entry);
            if (find(userFolder, entry.key)) {
                flight.key = entry.key;
                inFlight.insert(flightId(userFolder, entry.key));
            }
            enforceBounds(userFolder);
        }
    }
    watch(reply, flight);
}

void TRVReceiptOutbox::resendAll(const QString &userFolder)
{
    if (userFolder.isEmpty() || receiptAddress.isEmpty())
        return;
    load(userFolder);
    queueDue(userFolder, true);
    sendNext();
}

void TRVReceiptOutbox::watch(QNetworkReply *reply, const Flight &flight)
{
    flights.insert(reply, flight);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply]() { collect(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { finish(reply); });
}

void TRVReceiptOutbox::collect(QNetworkReply *reply)
{
    const auto it = flights.find(reply);
    if (it == flights.end() || it->tooLong || it->late || !reply->isOpen())
        return;
    const qint64 room = MaxAnswerBytes - it->answer.size();
    if (room > 0)
        it->answer += reply->read(room);
    if (reply->bytesAvailable() > 0) {
        it->tooLong = true;
        reply->abort(); // finishes the reply at once: nothing of it is used after this
    }
}

void TRVReceiptOutbox::finish(QNetworkReply *reply)
{
    reply->deleteLater();
    collect(reply); // whatever arrived without a readyRead of its own
    const auto it = flights.find(reply);
    if (it == flights.end())
        return;
    const Flight flight = *it;
    flights.erase(it);

    if (!flight.answer.isEmpty())
        service->parseReadMessageReply(flight.answer);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // An answer counts only when it came whole; its status then says whether to try again.
    QString why;
    if (flight.tooLong)
        why = QStringLiteral("answer longer than %1 bytes, aborted").arg(MaxAnswerBytes);
    else if (flight.late)
        why = QStringLiteral("no whole answer within %1 ms, aborted").arg(deadline);
    else if (status == 0 || !isStatusError(error))
        why = errorName(error) + QStringLiteral(" (") + reply->errorString() + QLatin1Char(')');
    const bool answered = why.isEmpty();
    if (answered && error == QNetworkReply::NoError)
        qCDebug(lcDisplay).noquote() << "read receipt" << flight.label << "ended: ok, HTTP" << status;
    else
        qCDebug(lcDisplay).noquote() << "read receipt" << flight.label << "ended: error"
                                     << (answered ? QStringLiteral("HTTP %1 %2").arg(status).arg(errorName(error)) : why);

    // No whole answer, a server error, or "try later": the receipt may still count. Anything else never will.
    const bool again = !answered || status >= 500 || status == 408 || status == 429;
    settle(flight, again, status, answered ? QStringLiteral("HTTP %1").arg(status) : why);

    if (flight.resend) {
        sending = false;
        sendNext();
    } else if (!sending && queue.isEmpty()) {
        schedule();
    }
}

void TRVReceiptOutbox::settle(const Flight &flight, bool again, int status, const QString &why)
{
    if (flight.key.isEmpty())
        return;
    inFlight.remove(flightId(flight.folder, flight.key));
    if (!again) {
        removeEntries(flight.folder, {flight.key});
        qCDebug(lcDisplay).noquote() << "read receipt" << flight.key << "answered HTTP" << status
                                     << "- removed from the outbox";
        return;
    }
    const Entry *kept = find(flight.folder, flight.key);
    if (!kept)
        return; // dropped meanwhile, or never written
    Entry entry = *kept;
    entry.attempts += 1;
    entry.nextAttempt = QDateTime::currentMSecsSinceEpoch() + backoffAfter(entry.attempts);
    writeEntry(flight.folder, entry);
    qCDebug(lcDisplay).noquote() << "read receipt" << flight.key << "failed:" << why << "- attempt" << entry.attempts
                                 << "kept";
}

void TRVReceiptOutbox::queueDue(const QString &userFolder, bool everything)
{
    enforceBounds(userFolder);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const Entry &entry : qAsConst(load(userFolder).entries)) {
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
        const Entry *entry = inFlight.contains(id) ? nullptr : find(userFolder, key);
        if (!entry)
            continue;
        const QString body = entry->body;

        // The same request as the first time, logged as every receipt is.
        service->writeLog(QStringLiteral("SendReadMessageRequest: ") + receiptAddress.toString(QUrl::RemovePassword)
                          + QLatin1Char('?') + body);
        QNetworkReply *reply = post(body);
        inFlight.insert(id);
        sending = true;
        Flight flight;
        flight.folder = userFolder;
        flight.key = key;
        flight.label = key;
        flight.resend = true;
        watch(reply, flight);
    }
    if (!sending)
        schedule();
}

void TRVReceiptOutbox::schedule()
{
    qint64 next = -1;
    for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder) {
        for (const Entry &entry : folder->entries) {
            const QString id = flightId(folder.key(), entry.key);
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
    const QStringList userFolders = folders.keys();
    for (const QString &userFolder : userFolders)
        queueDue(userFolder, false);
    sendNext();
}
