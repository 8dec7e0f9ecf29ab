#include "TRVReceiptOutbox.h"

#include "TRVIniFormat.h"
#include "TRVLogging.h"
#include "TRVOperationMessageService.h"
#include "TRVStoreFiles.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QMetaEnum>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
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
// While receipts are held in memory, the file is tried again at least this often.
const qint64 kHeldRetryMs = qint64(30) * 1000;
// A lock older than this belongs to a process that died holding it.
const int kStaleLockMs = 10 * 1000;
// A first sending time later than this is no time this machine's clock gave.
const qint64 kClockSlackMs = qint64(60) * 1000;
// No file this library writes comes near this: every entry at its bound, its text escaped by the INI format.
const qint64 kMaxFileBytes = qint64(TRVReceiptOutbox::MaxEntries) * (2 * TRVReceiptOutbox::MaxEntryBytes + 256);

// Keys are unique within one folder only, so inFlight and queue need the folder in the id as well.
QString flightId(const QString &userFolder, const QString &key)
{
    return userFolder + kSeparator + key;
}

QString errorName(QNetworkReply::NetworkError error)
{
    // valueToKey gives null for a number outside the enum, so the number itself is shown then.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : QStringLiteral("NetworkError(%1)").arg(int(error));
}

// The errors Qt gives for an HTTP status: the answer itself came, whatever it says.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Qt maps most statuses into the content and server ranges, but 400 to
    // ProtocolInvalidOperationError and 407 to ProxyAuthenticationRequiredError, which lie outside
    // them. Without those two, such answers would be retried as if none had come.
    return error == QNetworkReply::NoError
            || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
            || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
            || error == QNetworkReply::ProtocolInvalidOperationError
            || error == QNetworkReply::ProxyAuthenticationRequiredError;
}

int entryBytes(const QString &url, const QString &body)
{
    // Counted in UTF-8 because the body is posted that way: a character such as é counts as 2,
    // where QString::size would say 1.
    return url.toUtf8().size() + body.toUtf8().size();
}

// A key as this library writes it: the first sending time in 13 digits, a dash, 5 digits.
bool isOwnKey(const QString &key, qint64 firstSent)
{
    // Static, so the pattern is compiled once and not for every key of a file.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{13}-[0-9]{5}$"));
    // The time in the key must equal the stored one, because enforceBounds judges age by firstSent
    // but takes key order for the order of age.
    return pattern.match(key).hasMatch() && key.left(13).toLongLong() == firstSent;
}

QString lockPath(const QString &userFolder)
{
    // Named after the store, so the message-file rule refuses it; not QSettings' own ".lock", which it takes itself.
    return userFolder + QFileInfo(TRVStoreFiles::outbox()).completeBaseName() + QStringLiteral(".lock");
}

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

QStringList storedValue(qint64 firstSent, int attempts, qint64 nextAttempt, const QString &url, const QString &body)
{
    return {QString::number(firstSent), QString::number(attempts), QString::number(nextAttempt), url, body};
}

// Why a write of the folder's outbox failed, as far as the file system tells.
QString writeFailure(const QString &userFolder, const QString &path)
{
    if (!QFileInfo(userFolder).isWritable())
        return QStringLiteral("the folder is not writable");
    const QFileInfo file(path);
    if (file.exists() && !file.isFile())
        return QStringLiteral("its name is taken by a folder or another kind of file");
    if (file.exists() && !file.isWritable())
        return QStringLiteral("the file is not writable");
    return QStringLiteral("the write failed (the disk may be full)");
}

} // namespace

TRVReceiptOutbox::TRVReceiptOutbox(TRVOperationMessageService *service, QNetworkAccessManager *network,
                                   const QString &messageServer, const QString &authCode)
    : QObject(service)
    , service(service)
    , network(network)
    , timer(new QTimer(this))
    , authorization(authCode.toUtf8().toBase64())
    // Two processes on one folder start their sequences apart (the key is still chosen under the
    // lock), low enough that 50000 receipts of one process keep their order within a millisecond.
    , sequence(int(QRandomGenerator::global()->bounded(50000)))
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
    // The timer counts too: a receipt waiting for a later attempt is in neither flights nor queue,
    // but keeps the timer active.
    return flights.isEmpty() && queue.isEmpty() && !timer->isActive();
}

int TRVReceiptOutbox::heldInMemory() const
{
    int held = 0;
    for (const Folder &folder : folders) {
        for (const Entry &entry : folder.entries)
            held += entry.held ? 1 : 0;
    }
    return held;
}

QString TRVReceiptOutbox::filePath(const QString &userFolder)
{
    return userFolder.isEmpty() ? QString() : userFolder + TRVStoreFiles::outbox();
}

qint64 TRVReceiptOutbox::pauseAfter(int attempts, qint64 firstMs, qint64 longestMs, double jitter)
{
    qint64 wait = qMax<qint64>(1, firstMs);
    for (int i = 1; i < attempts && wait < longestMs; ++i)
        wait *= 2;
    wait = qMin(wait, qMax(longestMs, qint64(1)));
    // Taken from below, so the longest pause holds and receipts stay apart at it too.
    return wait - qint64(double(wait) / 4 * (1.0 - qBound(0.0, jitter, 1.0)));
}

void TRVReceiptOutbox::setBackoff(int firstMs, int longestMs)
{
    firstBackoffMs = qMax(1, firstMs);
    maxBackoffMs = qMax(firstBackoffMs, longestMs);
}

// ---- the file, held in memory --------------------------------------------------------------------

TRVReceiptOutbox::Folder &TRVReceiptOutbox::load(const QString &userFolder)
{
    // Creates the folder's record on first use, which also makes it known to schedule and onTimer.
    // Use the reference only until another folder is loaded.
    Folder &folder = folders[userFolder];
    const QFileInfo info(filePath(userFolder));
    const bool exists = info.exists();
    // A missing file counts as size -1 with a null time, which tells it from an empty file of size
    // 0.
    if (!folder.known || folder.size != (exists ? info.size() : -1)
        || folder.modified != (exists ? info.lastModified() : QDateTime()))
        readFile(userFolder, folder);
    return folder;
}

void TRVReceiptOutbox::noteFileState(const QString &userFolder, Folder &folder) const
{
    // Called after this class's own writes, once the QSettings object is gone, so that load does
    // not take them for a change by others and read the file again. A fresh QFileInfo is needed
    // because an older one may have cached its values.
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
    // The type is tested because toStringList would turn a plain string into a list of one.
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

template<typename Entries>
auto lowerBound(Entries &entries, const QString &key)
{
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const typename Entries::value_type &entry, const QString &k) { return entry.key < k; });
}

} // namespace

QList<TRVReceiptOutbox::Entry> TRVReceiptOutbox::readEntries(const QString &userFolder, bool dropForeign)
{
    QList<Entry> entries;
    const QString path = filePath(userFolder);
    const QFileInfo info(path);
    if (info.isFile() && info.size() > kMaxFileBytes) {
        // Read as it is, it would hold the host for seconds at every step: it cannot be the library's.
        qCWarning(lcDisplay).noquote() << "read receipt outbox" << path << "dropped:" << info.size()
                                       << "bytes, more than this library ever writes";
        QFile::remove(path);
        return entries;
    }

    QStringList dropped;
    QSettings file(path, TRVIniFormat::format());
    QStringList keys = file.allKeys();
    std::sort(keys.begin(), keys.end());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QString &key : qAsConst(keys)) {
        Entry entry;
        entry.key = key;
        const bool parsed =
                parseValue(file.value(key), entry.firstSent, entry.attempts, entry.nextAttempt, entry.url, entry.body);
        const QString why = parsed ? foreignReason(entry, now) : QStringLiteral("not a receipt this library writes");
        if (why.isEmpty()) {
            // No wait the file names holds a receipt back beyond the longest pause.
            entry.nextAttempt = qMin<qint64>(entry.nextAttempt, now + maxBackoffMs);
            entries.append(entry);
            continue;
        }
        if (!dropForeign)
            continue;
        // Quoted: the key is whatever the file held.
        qCWarning(lcDisplay).nospace() << "read receipt " << key.left(64) << " dropped: " << qPrintable(why);
        dropped.append(key);
    }
    for (const QString &key : qAsConst(dropped))
        file.remove(key);
    return entries;
}

void TRVReceiptOutbox::readFile(const QString &userFolder, Folder &folder)
{
    ++reads;
    QList<Entry> entries = readEntries(userFolder, true);
    // What only this process holds stays, whatever the file says.
    for (const Entry &entry : qAsConst(folder.entries)) {
        if (!entry.held)
            continue;
        const auto it = lowerBound(entries, entry.key);
        if (it == entries.end() || it->key != entry.key)
            entries.insert(it, entry);
    }
    folder.entries = entries;
    noteFileState(userFolder, folder);
}

QString TRVReceiptOutbox::foreignReason(const Entry &entry, qint64 now) const
{
    // The key comes first, as the later tests and the sort order rely on its form.
    if (!isOwnKey(entry.key, entry.firstSent))
        return QStringLiteral("not a receipt this library writes");
    if (entry.url != addressText)
        return QStringLiteral("names another address than the message server's");
    // An entry dated ahead would outlive the age limit and, sorting as the newest, let real
    // receipts be dropped before it. Up to 60,000 ms ahead is accepted, for a clock that was set
    // back a little.
    if (entry.firstSent > now + kClockSlackMs)
        return QStringLiteral("first sent in the future");
    if (entryBytes(entry.url, entry.body) > MaxEntryBytes)
        return QStringLiteral("more than %1 bytes").arg(MaxEntryBytes);
    return QString();
}

TRVReceiptOutbox::Entry *TRVReceiptOutbox::find(const QString &userFolder, const QString &key)
{
    QList<Entry> &entries = load(userFolder).entries;
    const auto it = lowerBound(entries, key);
    return it != entries.end() && it->key == key ? &*it : nullptr;
}

QString TRVReceiptOutbox::freeKey(const Folder &folder, qint64 firstSent)
{
    for (int tries = 0; tries < 100000; ++tries) {
        const QString key =
                QStringLiteral("%1-%2").arg(firstSent, 13, 10, QLatin1Char('0')).arg(sequence, 5, 10, QLatin1Char('0'));
        sequence = (sequence + 1) % 100000;
        const auto it = lowerBound(folder.entries, key);
        if (it == folder.entries.end() || it->key != key)
            return key;
    }
    return QString(); // 100000 receipts in one millisecond: beyond every bound
}

bool TRVReceiptOutbox::commit(const QString &userFolder, const QList<Entry> &writes, const QStringList &removes)
{
    const QString path = filePath(userFolder);
    QLockFile lock(lockPath(userFolder));
    lock.setStaleLockTime(kStaleLockMs);
    QString failure;
    if (!lock.tryLock(LockWaitMs)) {
        failure = lock.error() == QLockFile::LockFailedError
                ? QStringLiteral("another process holds its lock for more than %1 ms").arg(LockWaitMs)
                : writeFailure(userFolder, path);
    }

    // A receipt is the same one whatever key it ends under: its first sending time and its body.
    const auto isWrite = [&writes](const Entry &entry) {
        return std::any_of(writes.cbegin(), writes.cend(),
                           [&entry](const Entry &w) { return w.firstSent == entry.firstSent && w.body == entry.body; });
    };
    // The file as it is now that no other process changes it; what it holds is what may be lost.
    Folder &folder = failure.isEmpty() ? load(userFolder) : folders[userFolder];
    QList<Entry> wanted = folder.entries;
    for (const QString &key : removes) {
        const auto it = lowerBound(wanted, key);
        if (it != wanted.end() && it->key == key)
            wanted.erase(it);
    }
    for (Entry entry : writes) {
        auto it = lowerBound(wanted, entry.key);
        const bool present = it != wanted.end() && it->key == entry.key;
        if (present && it->firstSent == entry.firstSent && it->body == entry.body) {
            entry.held = it->held;
            *it = entry;
        } else if (!present) {
            wanted.insert(it, entry);
        } else {
            // Another process took this key meanwhile: the receipt moves to a free one.
            entry.key = freeKey(folder, entry.firstSent);
            if (entry.key.isEmpty())
                continue;
            wanted.insert(lowerBound(wanted, entry.key), entry);
        }
    }

    if (failure.isEmpty()) {
        {
            QSettings file(path, TRVIniFormat::format());
            for (const QString &key : removes)
                file.remove(key);
            for (const Entry &entry : qAsConst(wanted)) {
                if (entry.held || isWrite(entry))
                    file.setValue(entry.key,
                                  storedValue(entry.firstSent, entry.attempts, entry.nextAttempt, entry.url, entry.body));
            }
            file.sync();
            if (file.status() != QSettings::NoError)
                failure = writeFailure(userFolder, path);
        }
        // Read back: a full disk can leave a shorter file and still report success.
        const QList<Entry> stored = readEntries(userFolder, false);
        for (Entry &entry : wanted) {
            const auto it = lowerBound(stored, entry.key);
            const bool landed = it != stored.end() && it->key == entry.key && it->body == entry.body
                    && it->attempts == entry.attempts;
            entry.held = !landed;
        }
        if (failure.isEmpty() && std::any_of(wanted.cbegin(), wanted.cend(), [](const Entry &e) { return e.held; }))
            failure = QStringLiteral("the file read back does not hold it (the disk may be full)");
        noteFileState(userFolder, folder);
    } else {
        for (Entry &entry : wanted)
            entry.held = entry.held || isWrite(entry);
    }

    bool allLanded = true;
    for (const Entry &entry : qAsConst(wanted)) {
        const auto before = lowerBound(folder.entries, entry.key);
        const bool wasHeld = before != folder.entries.end() && before->key == entry.key && before->held;
        if (entry.held && !wasHeld) {
            qCWarning(lcService).noquote()
                    << QStringLiteral("read receipt %1 cannot be written to %2 (%3): held in memory "
                                      "and sent until answered while this process runs; lost "
                                      "if it ends first")
                               .arg(entry.key, path, failure);
        } else if (!entry.held && wasHeld) {
            qCInfo(lcService).noquote() << "read receipt" << entry.key << "held in memory is written to" << path << "now";
        }
        if (entry.held && isWrite(entry))
            allLanded = false;
    }
    folder.entries = wanted;
    return allLanded;
}

void TRVReceiptOutbox::writeEntry(const QString &userFolder, const Entry &entry)
{
    commit(userFolder, {entry}, {});
}

void TRVReceiptOutbox::removeEntries(const QString &userFolder, const QStringList &keys)
{
    if (keys.isEmpty())
        return;
    Folder &folder = load(userFolder);
    // Held entries have nothing in the file to remove.
    QStringList inFile;
    for (const QString &key : keys) {
        const auto it = lowerBound(folder.entries, key);
        if (it == folder.entries.end() || it->key != key)
            continue;
        if (it->held)
            folder.entries.erase(it);
        else
            inFile.append(key);
    }
    if (!inFile.isEmpty())
        commit(userFolder, {}, inFile);
}

void TRVReceiptOutbox::enforceBounds(const QString &userFolder)
{
    // Age is applied before number, so old entries do not cost newer ones their place. With 503
    // entries of which 2 are too old, 501 remain and just one more goes. A receipt in flight can
    // be dropped as well; settle then finds no entry and leaves it at that.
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
    // Key order puts the oldest first, so the newest receipts survive.
    for (const Entry &entry : entries) {
        if (kept <= MaxEntries)
            break;
        // Already left out of kept in the first pass; counting it again would end the loop too
        // early.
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
    // Aborts when no bytes move for this long. The error is then no status error, so finish keeps
    // the receipt for another attempt.
    request.setTransferTimeout(transferTimeout);
    QNetworkReply *reply = (network ? network : service->networkAccess())->post(request, body.toUtf8());
    // Limits what the reply itself buffers; collect empties it at every readyRead and applies the
    // same bound to the total.
    reply->setReadBufferSize(MaxAnswerBytes);
    // The stall timer restarts with every byte; this one does not.
    QTimer::singleShot(deadline, reply, [this, reply]() {
        // With the reply as context, the call is dropped once the reply is deleted. Between its
        // end and its deletion the flight is already gone, which this lookup catches.
        const auto it = flights.find(reply);
        if (it == flights.end())
            return;
        // Set before abort, which emits finished at once: finish then reads the flag and erases
        // the flight, leaving the iterator invalid.
        it->late = true;
        reply->abort();
    });
    return reply;
}

void TRVReceiptOutbox::send(const QString &userFolder, const QString &body, const QString &label)
{
    if (receiptAddress.isEmpty())
        return;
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
            // Kept before it is logged and sent: a process killed after the log line has it on disk.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            Entry entry;
            entry.key = freeKey(load(userFolder), now);
            entry.firstSent = now;
            entry.nextAttempt = now;
            entry.url = addressText;
            entry.body = body;
            if (!entry.key.isEmpty()) {
                commit(userFolder, {entry}, {});
                // The lock may have moved it to another key.
                for (const Entry &kept : qAsConst(load(userFolder).entries)) {
                    if (kept.firstSent == now && kept.body == body) {
                        flight.key = kept.key;
                        inFlight.insert(flightId(userFolder, kept.key));
                        break;
                    }
                }
            }
            enforceBounds(userFolder);
        }
    }
    service->writeLog(QStringLiteral("SendReadMessageRequest: ") + receiptAddress.toString(QUrl::RemovePassword)
                      + QLatin1Char('?') + body);
    watch(post(body), flight);
}

void TRVReceiptOutbox::resendAll(const QString &userFolder)
{
    if (userFolder.isEmpty() || receiptAddress.isEmpty())
        return;
    load(userFolder);
    queueDue(userFolder, false);
    sendNext();
}

void TRVReceiptOutbox::watch(QNetworkReply *reply, const Flight &flight)
{
    // Registered before the signals are connected, because both handlers find their state through
    // flights.
    flights.insert(reply, flight);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply]() { collect(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { finish(reply); });
}

void TRVReceiptOutbox::collect(QNetworkReply *reply)
{
    const auto it = flights.find(reply);
    if (it == flights.end() || it->tooLong || it->late || !reply->isOpen())
        return;
    // With 60,000 of 65,536 bytes held and 8,000 waiting, 5,536 are read and the 2,464 left over
    // mark the answer as too long. An answer of exactly 65,536 bytes passes.
    const qint64 room = MaxAnswerBytes - it->answer.size();
    if (room > 0)
        it->answer += reply->read(room);
    if (reply->bytesAvailable() > 0) {
        // Set before abort, for finish to see: it may run inside that call and erase the flight.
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
    const bool redirect = answered && status >= 300 && status < 400;
    if (redirect)
        // The server's answer, not a success: its access code goes nowhere else, and it would not count there.
        qCWarning(lcDisplay).noquote() << "read receipt" << flight.label << "answered HTTP" << status
                                       << "- redirect not followed; receipt dropped";
    else if (answered && error == QNetworkReply::NoError)
        qCDebug(lcDisplay).noquote() << "read receipt" << flight.label << "ended: ok, HTTP" << status;
    else
        qCDebug(lcDisplay).noquote() << "read receipt" << flight.label << "ended: error"
                                     << (answered ? QStringLiteral("HTTP %1 %2").arg(status).arg(errorName(error)) : why);

    // No whole answer, a server error, or "try later": the receipt may still count. Anything else never will.
    const bool again = !answered || status >= 500 || status == 408 || status == 429;
    settle(flight, again, status, answered ? QStringLiteral("HTTP %1").arg(status) : why);

    if (!again && !redirect) {
        // The server answers again: what waits for it follows, at the bounded rate, oldest first.
        const QStringList userFolders = folders.keys();
        for (const QString &userFolder : userFolders)
            queueDue(userFolder, true);
    } else if (again && flight.resend) {
        unqueueNotDue();
    }
    if (flight.resend)
        sending = false;
    sendNext();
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
    entry.nextAttempt = QDateTime::currentMSecsSinceEpoch()
            + pauseAfter(entry.attempts, firstBackoffMs, maxBackoffMs, QRandomGenerator::global()->generateDouble());
    writeEntry(flight.folder, entry);
    qCDebug(lcDisplay).noquote() << "read receipt" << flight.key << "failed:" << why << "- attempt" << entry.attempts
                                 << "kept";
}

void TRVReceiptOutbox::queueDue(const QString &userFolder, bool everything)
{
    // Comes first, so that nothing about to be dropped is queued.
    enforceBounds(userFolder);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const Entry &entry : qAsConst(load(userFolder).entries)) {
        const QString id = flightId(userFolder, entry.key);
        // Prevents a double sending when the timer and resendAll both come upon the same entry.
        if (inFlight.contains(id) || queue.contains(id))
            continue;
        if (everything || entry.nextAttempt <= now)
            queue.append(id);
    }
}

void TRVReceiptOutbox::unqueueNotDue()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QStringList due;
    for (const QString &id : qAsConst(queue)) {
        const Entry *entry = find(id.section(kSeparator, 0, 0), id.section(kSeparator, 1));
        if (entry && entry->nextAttempt <= now)
            due.append(id);
    }
    queue = due;
}

void TRVReceiptOutbox::sendNext()
{
    while (!sending && !queue.isEmpty()) {
        // Kept receipts go one at a time and at most so often, however many wait.
        const qint64 sinceLast = monotonicMs() - lastResendStart;
        if (lastResendStart > 0 && sinceLast < resendInterval) {
            timer->start(int(resendInterval - sinceLast));
            return;
        }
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
        lastResendStart = qMax<qint64>(1, monotonicMs());
        inFlight.insert(id);
        sending = true;
        Flight flight;
        flight.folder = userFolder;
        flight.key = key;
        flight.label = key;
        flight.resend = true;
        watch(reply, flight);
    }
    if (!sending && queue.isEmpty())
        schedule();
}

void TRVReceiptOutbox::schedule()
{
    qint64 next = -1;
    bool held = false;
    for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder) {
        for (const Entry &entry : folder->entries) {
            held = held || entry.held;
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
    qint64 wait = qBound<qint64>(0, next - QDateTime::currentMSecsSinceEpoch(), kLongestWaitMs);
    if (held)
        wait = qMin(wait, kHeldRetryMs);
    timer->start(int(wait));
}

void TRVReceiptOutbox::onTimer()
{
    const QStringList userFolders = folders.keys();
    for (const QString &userFolder : userFolders) {
        Folder &folder = load(userFolder);
        // Held receipts go to the file as soon as it takes them again.
        if (std::any_of(folder.entries.cbegin(), folder.entries.cend(), [](const Entry &e) { return e.held; }))
            commit(userFolder, {}, {});
        queueDue(userFolder, false);
    }
    sendNext();
}
