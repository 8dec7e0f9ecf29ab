#include "TRVFileDownloader.h"

#include "TRVLogging.h"
#include "TRVMessageFileName.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

TRVFileDownloader::TRVFileDownloader(const QString &url, QNetworkAccessManager *manager, QObject *parent,
                                     int transferTimeout, int deadline)
    : QObject(parent)
    , fileName(fileNameOf(url))
    , address(url)
{
    const QUrl address(url, QUrl::TolerantMode);
    if (!manager || !isDownloadable(address)) {
        // Nothing is requested; the owner still hears about the end, later, as from a reply.
        qCDebug(lcIntake) << "not downloading" << address.scheme() << "address for" << fileName;
        QMetaObject::invokeMethod(
                this, [this] { Q_EMIT downloaded(fileName); }, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    // Restarted by every received chunk, so it ends stalled transfers, not slow ones.
    request.setTransferTimeout(transferTimeout);
    reply = manager->get(request);
    QNetworkReply *current = reply;
    connect(current, &QNetworkReply::finished, this, [this, current] { fileDownloaded(current); });
    // Ends an oversized body early; fileDownloaded() checks the size again for one that arrived at once.
    connect(current, &QNetworkReply::downloadProgress, this, [current](qint64 received, qint64) {
        if (received > maxBodySize)
            current->abort();
    });
    // A body that trickles in never stalls, and would hold its place among the few downloads that run at once.
    QTimer::singleShot(deadline, current, [current] { current->abort(); });
}

TRVFileDownloader::~TRVFileDownloader()
{
    // A download still running when its owner goes: end it without reporting back.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

QString TRVFileDownloader::fileNameOf(const QString &url)
{
    return TRVMessageFileName::fromAddress(url);
}

bool TRVFileDownloader::isDownloadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void TRVFileDownloader::fileDownloaded(QNetworkReply *pReply)
{
    const int status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    ok = pReply->error() == QNetworkReply::NoError && status >= 200 && status < 300
            && pReply->bytesAvailable() <= maxBodySize;
    if (ok) {
        downloadedBytes = pReply->readAll();
        finalUrl = pReply->url();
    } else {
        qCDebug(lcIntake) << "download of" << fileName << "failed:" << pReply->error() << "status" << status;
    }
    pReply->deleteLater();
    reply.clear();
    Q_EMIT downloaded(fileName);
}
