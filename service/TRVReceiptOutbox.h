#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

QT_BEGIN_NAMESPACE
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
QT_END_NAMESPACE

class TRVOperationMessageService;

/*!
 * Sends read receipts to the message server and keeps them until it has answered, so that
 * none is lost to an offline machine, a failing server or a host that quits at once.
 *
 * Every receipt is written to "readReceiptOutbox.ini" in the user folder before it is sent:
 * one top-level key per receipt (its first sending time and a sequence number, so the keys
 * sort in sending order), valued with the time first sent, the attempts so far, the time of
 * the next attempt, the address and the exact request body. A complete 2xx or 4xx answer
 * removes it, and so does a redirect, which is never followed; a network error, a stall, the
 * total deadline, an answer beyond its bound, a 5xx (or 408, 429) keeps it for another
 * attempt. Each kept receipt waits its own pause, doubled with every failed attempt, with
 * jitter, and at most 10 minutes; loadMessages sends only the receipts that are due. Once a
 * receipt is answered, the other kept ones follow, oldest first, at most 5 a second; a
 * failure ends that run. At most 500 receipts of at most 7 days are kept; each one dropped is
 * reported on the display category.
 *
 * A receipt that cannot be written (a read-only folder, a full disk, a file that reads back
 * without it) is held in memory and sent and resent as a kept one for the rest of the process,
 * and is written as soon as the file takes it; a warning on the service category says so.
 * Every change of the file is made under a lock beside it (another process of the same user
 * may share the folder), on the file as it is under that lock, with a key no entry holds.
 *
 * Receipts go only to the one address the outbox was made with, and the access code with
 * them. The file is held in memory and read again only when it changed on disk; what it holds
 * that this library cannot have written (another address, a time in the future, an entry or a
 * file beyond the bounds, an unreadable value) is dropped before anything else, so a planted
 * file neither reaches another server nor pushes out real receipts.
 *
 * A receipt whose answer never arrived can reach the server twice, and so can one that two
 * processes on one folder both resend.
 */
class TRVReceiptOutbox : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxEntries = 500;
    static constexpr qint64 MaxAgeMs = qint64(7) * 24 * 60 * 60 * 1000;
    //! Largest receipt kept, address and body in UTF-8 bytes; a larger one is sent once, not kept.
    static constexpr int MaxEntryBytes = 8192;
    //! Largest answer read; beyond it the request is aborted and counts as unanswered.
    static constexpr int MaxAnswerBytes = 64 * 1024;
    //! Pauses before another attempt: the first, and the longest (a recovered server is reached within it).
    static constexpr int DefaultFirstPauseMs = 30 * 1000;
    static constexpr int DefaultLongestPauseMs = 10 * 60 * 1000;
    //! Kept receipts go at most this often one after another: 5 a second.
    static constexpr int DefaultResendIntervalMs = 200;
    //! How long a change of the file waits for another process's lock before the receipt is held in memory.
    static constexpr int LockWaitMs = 1000;

    /*!
     * Receipts of \a service posted through \a network (nullptr: the service's, made with the
     * first receipt) to \a messageServer followed by "/read",
     * with the Authorization header of \a authCode. Without a usable http or https address
     * nothing is sent, and kept receipts stay as they are.
     */
    TRVReceiptOutbox(TRVOperationMessageService *service, QNetworkAccessManager *network, const QString &messageServer,
                     const QString &authCode);

    //! The outbox file of a user folder.
    static QString filePath(const QString &userFolder);

    //! The one address receipts go to; empty when there is none.
    QUrl address() const { return receiptAddress; }
    //! Why address() is empty, in words for the display category.
    QString unavailableReason() const { return problem; }

    /*!
     * Posts the receipt \a body and keeps it in \a userFolder until it is answered; \a label
     * names it on the display category. Without a user folder it is sent once, as it always was.
     */
    void send(const QString &userFolder, const QString &body, const QString &label);

    //! Sends the kept receipts of \a userFolder that are due, oldest first (at loadMessages).
    void resendAll(const QString &userFolder);

    //! Takes what \a reply, a receipt of this outbox, has of its answer, within the bound.
    void collect(QNetworkReply *reply);

    /*!
     * The pause after \a attempts failed attempts: \a firstMs, doubled with every further
     * attempt up to \a longestMs, of which \a jitter (0 to 1) takes between three quarters
     * and all, so that receipts that failed together do not come back together.
     */
    static qint64 pauseAfter(int attempts, qint64 firstMs, qint64 longestMs, double jitter);

    //! The pauses of this outbox (defaults above); \a longestMs is at least \a firstMs.
    void setBackoff(int firstMs, int longestMs);
    //! Least time between the starts of two resent receipts.
    void setResendInterval(int milliseconds) { resendInterval = qMax(0, milliseconds); }

    //! How long one receipt may stall before it counts as failed (default 30 s).
    void setTransferTimeout(int milliseconds) { transferTimeout = milliseconds; }
    //! How long one receipt may take in all, however its answer trickles (default 60 s).
    void setDeadline(int milliseconds) { deadline = milliseconds; }

    //! How often an outbox file was read from disk to learn what changed, for the library's tests.
    int fileReads() const { return reads; }
    //! Receipts held in memory because the file did not take them.
    int heldInMemory() const;
    /*!
     * Whether no receipt is awaiting its answer, queued or due later: until the next send() or
     * resendAll() nothing more goes out, and every receipt that went has had its answer. For
     * the library's tests, which wait for it instead of for a while.
     */
    bool idle() const;

private:
    struct Entry
    {
        QString key;
        qint64 firstSent = 0;
        int attempts = 0;
        qint64 nextAttempt = 0;
        QString url;
        QString body;
        bool held = false; //!< in memory only: the file did not take it
    };
    //! One user folder's outbox as last read or written, and the file's state at that moment.
    struct Folder
    {
        QList<Entry> entries; //!< in key order
        bool known = false;
        qint64 size = -1;
        QDateTime modified;
    };
    //! One receipt awaiting its answer.
    struct Flight
    {
        QString folder;
        QString key; //!< empty when the receipt is not kept
        QString label;
        QByteArray answer;
        bool tooLong = false;
        bool late = false;
        bool resend = false;
    };

    //! The entries of \a userFolder, read again only when the file changed since last seen.
    Folder &load(const QString &userFolder);
    void readFile(const QString &userFolder, Folder &folder);
    void noteFileState(const QString &userFolder, Folder &folder) const;
    //! The receipts the file holds now, and what it held that was dropped as foreign (removed from it).
    QList<Entry> readEntries(const QString &userFolder, bool dropForeign);
    //! Why the library cannot have written \a entry, or empty.
    QString foreignReason(const Entry &entry, qint64 now) const;
    /*!
     * Writes \a writes and every held entry, removes \a removes, under the lock, on the file as
     * it is then; what did not land is held in memory. False when any of \a writes did not land.
     */
    bool commit(const QString &userFolder, const QList<Entry> &writes, const QStringList &removes);
    void writeEntry(const QString &userFolder, const Entry &entry);
    void removeEntries(const QString &userFolder, const QStringList &keys);
    //! A key for a receipt first sent at \a firstSent that no entry of \a folder holds.
    QString freeKey(const Folder &folder, qint64 firstSent);
    //! Drops what is too old and, past the bound, the oldest.
    void enforceBounds(const QString &userFolder);
    Entry *find(const QString &userFolder, const QString &key);

    QNetworkReply *post(const QString &body);
    void watch(QNetworkReply *reply, const Flight &flight);
    void finish(QNetworkReply *reply);
    //! Keeps or removes the entry of \a flight by how \a reply ended; \a why says why it failed.
    void settle(const Flight &flight, bool again, int status, const QString &why);
    void queueDue(const QString &userFolder, bool everything);
    //! After a failed resend: what was queued only because the server had answered waits for its own time again.
    void unqueueNotDue();
    void sendNext();
    void schedule();
    void onTimer();

    TRVOperationMessageService *service;
    QNetworkAccessManager *network;
    QTimer *timer;
    QUrl receiptAddress;
    QString addressText; //!< receiptAddress as stored in entries
    QString problem;
    QByteArray authorization;
    QHash<QString, Folder> folders; //!< user folders that may hold receipts
    QHash<QNetworkReply *, Flight> flights;
    QSet<QString> inFlight; //!< folder + key of receipts awaiting an answer
    QStringList queue;      //!< folder + "\n" + key, to be resent in this order
    bool sending = false;
    qint64 lastResendStart = 0; //!< monotonic milliseconds
    int sequence;
    int transferTimeout = 30000;
    int deadline = 60000;
    int firstBackoffMs = DefaultFirstPauseMs;
    int maxBackoffMs = DefaultLongestPauseMs;
    int resendInterval = DefaultResendIntervalMs;
    int reads = 0;
};
