#pragma once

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
 * Keeps read receipts until the message server has answered them, so that none is lost to
 * an offline machine, a failing server or a host that quits at once.
 *
 * Every receipt is written to "readReceiptOutbox.ini" in the user folder before its answer
 * comes: one top-level key per receipt (its first sending time and a sequence number, so the
 * keys sort in sending order), valued with the time first sent, the attempts so far, the time
 * of the next attempt, the address and the exact request body. A 2xx or 4xx answer removes
 * it; a network error, a timeout, a 5xx (or 408, 429) keeps it for another attempt, later
 * each time, while the host runs, and every kept receipt goes again at the next loadMessages.
 * Resent receipts go one after another, oldest first, and log as receipts do. At most 500
 * receipts of at most 7 days are kept; each one dropped is reported on the display category.
 *
 * A receipt whose answer never arrived can reach the server twice. Failures of the file
 * only lose what would have been lost without it.
 */
class TRVReceiptOutbox : public QObject
{
    Q_OBJECT

public:
    static const int MaxEntries = 500;
    static const qint64 MaxAgeMs = qint64(7) * 24 * 60 * 60 * 1000;

    //! The outbox of \a service, created on first use as its child.
    static TRVReceiptOutbox *of(TRVOperationMessageService *service);

    //! The outbox file of a user folder.
    static QString filePath(const QString &userFolder);

    //! Keeps the receipt \a body posted to \a url in \a userFolder until \a reply ends well.
    void track(QNetworkReply *reply, const QString &userFolder, const QUrl &url, const QString &body);

    //! Sends every kept receipt of \a userFolder again, oldest first (at loadMessages).
    void resendAll(const QString &userFolder);

    //! Waiting time before attempt n + 1: \a firstMs, doubled with every attempt, at most \a maxMs.
    static void setBackoff(int firstMs, int maxMs);
    static qint64 backoffAfter(int attempts);

    //! How long one resent receipt may stall (the service's own receipts use the service's limit).
    void setTransferTimeout(int milliseconds) { transferTimeout = milliseconds; }

private:
    explicit TRVReceiptOutbox(TRVOperationMessageService *service);

    struct Entry
    {
        QString key;
        qint64 firstSent = 0;
        int attempts = 0;
        qint64 nextAttempt = 0;
        QUrl url;
        QString body;
    };
    static QList<Entry> readEntries(const QString &userFolder);
    static bool readEntry(const QString &userFolder, const QString &key, Entry &entry);
    static void writeEntry(const QString &userFolder, const Entry &entry);
    static void removeEntry(const QString &userFolder, const QString &key);
    //! Drops what is too old and, past the bound, the oldest; answers what is left.
    static QList<Entry> enforceBounds(const QString &userFolder);

    void watch(QNetworkReply *reply, const QString &userFolder, const QString &key);
    void settle(QNetworkReply *reply, const QString &userFolder, const QString &key);
    void queueDue(const QString &userFolder, bool everything);
    void sendNext();
    void schedule();
    void onTimer();

    TRVOperationMessageService *service;
    QNetworkAccessManager *network = nullptr;
    QTimer *timer = nullptr;
    QSet<QString> folders;  //!< user folders that may hold receipts
    QSet<QString> inFlight; //!< folder + key of receipts awaiting an answer
    QStringList queue;      //!< folder + "\n" + key, to be resent in this order
    bool sending = false;
    int sequence = 0;
    int transferTimeout = 30000;
};
