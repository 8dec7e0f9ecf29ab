#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

QT_BEGIN_NAMESPACE
class QNetworkAccessManager;
class QNetworkReply;
QT_END_NAMESPACE

/*!
 * Downloads one message file and emits downloaded() once when the transfer has
 * ended, whether it succeeded or not; succeeded() tells which.
 *
 * Only http and https addresses are fetched. Redirects are followed for a few
 * hops, to http and https only, never from https to http, and never to a private
 * address (TRVAddressRule) once the chain has been at a public one. A transfer that stalls for longer than the
 * given timeout fails, and so does one that lasts longer than its deadline or
 * whose body exceeds maxBodySize.
 */
class TRVFileDownloader : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultTransferTimeout = 30000;
    static constexpr int defaultDeadline = 180000;
    static constexpr int maxRedirects = 5;
    static constexpr qint64 maxBodySize = qint64(64) * 1024 * 1024;

    //! Starts the download at once on \a manager (which must outlive the request, or delete it with itself).
    TRVFileDownloader(const QString &url, QNetworkAccessManager *manager, QObject *parent,
                      int transferTimeout = defaultTransferTimeout, int deadline = defaultDeadline);
    ~TRVFileDownloader() override;

    //! The local name of the file at \a url (TRVMessageFileName::fromAddress).
    static QString fileNameOf(const QString &url);
    //! Whether \a url is an address this class fetches (http or https with a host).
    static bool isDownloadable(const QUrl &url);
    /*!
     * Why a redirect to \a target is not followed after the addresses of \a chain (the one
     * asked for first, then every hop so far), or empty when it is.
     */
    static QString redirectRefusal(const QList<QUrl> &chain, const QUrl &target);

    QByteArray downloadedData() const { return downloadedBytes; }
    //! True once the reply has finished without error and with a 2xx status.
    bool succeeded() const { return ok; }
    QString requestedFileName() const { return fileName; }
    //! The address asked for, as given.
    QString requestedAddress() const { return address; }
    //! Where the bytes came from: the last address after redirects, once the transfer has ended.
    QUrl finalAddress() const { return finalUrl; }

Q_SIGNALS:
    void downloaded(QString sFileName);

private Q_SLOTS:
    void fileDownloaded(QNetworkReply *pReply);

private:
    void request(const QUrl &address);

    QNetworkAccessManager *network = nullptr;
    int stallTimeout = defaultTransferTimeout;
    QPointer<QNetworkReply> reply;
    QList<QUrl> chain; //!< the address asked for, then every redirect followed
    QByteArray downloadedBytes;
    QString fileName;
    QString address;
    QUrl finalUrl;
    bool ok = false;
};
