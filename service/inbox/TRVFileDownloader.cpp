#include "TRVFileDownloader.h"

#include "TRVAddressRule.h"
#include "TRVLogging.h"
#include "TRVMessageFileName.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>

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

    network = manager;
    stallTimeout = transferTimeout;
    chain.append(address);
    request(address);
    // A body that trickles in never stalls, and would hold its place among the few downloads that run at once.
    QTimer::singleShot(deadline, this, [this] {
        if (reply)
            reply->abort();
    });
}

void TRVFileDownloader::request(const QUrl &address)
{
    QNetworkRequest request(address);
    // Each redirect is looked at here and followed as a request of its own (fileDownloaded):
    // Qt's own following cannot be asked about every hop on both majors alike.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Restarted by every received chunk, so it ends stalled transfers, not slow ones.
    request.setTransferTimeout(stallTimeout);
    reply = network->get(request);
    QNetworkReply *current = reply;
    connect(current, &QNetworkReply::finished, this, [this, current] { fileDownloaded(current); });
    // Ends an oversized body early; fileDownloaded() checks the size again for one that arrived at once.
    connect(current, &QNetworkReply::downloadProgress, this, [current](qint64 received, qint64) {
        if (received > maxBodySize)
            current->abort();
    });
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

QString TRVFileDownloader::redirectRefusal(const QList<QUrl> &chain, const QUrl &target)
{
    if (!isDownloadable(target))
        return QStringLiteral("not an http or https address");
    const QUrl previous = chain.isEmpty() ? QUrl() : chain.constLast();
    if (previous.scheme().toLower() == QLatin1String("https") && target.scheme().toLower() != QLatin1String("https"))
        return QStringLiteral("from https to http");
    if (TRVAddressRule::isPrivateUrl(target)
        && std::any_of(chain.cbegin(), chain.cend(), [](const QUrl &hop) { return !TRVAddressRule::isPrivateUrl(hop); }))
        return QStringLiteral("from a public address to a private one");
    return QString();
}

void TRVFileDownloader::fileDownloaded(QNetworkReply *pReply)
{
    const int status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl location = pReply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (pReply->error() == QNetworkReply::NoError && status >= 300 && status < 400 && status != 304 && location.isValid()) {
        const QUrl target = pReply->url().resolved(location);
        pReply->deleteLater();
        reply.clear();
        QString refusal = redirectRefusal(chain, target);
        if (chain.size() > maxRedirects)
            refusal = QStringLiteral("more than %1 redirects").arg(maxRedirects);
        if (refusal.isEmpty()) {
            chain.append(target);
            request(target);
            return;
        }
        qCDebug(lcIntake).noquote() << "download of" << fileName << "stopped: redirect to" << target.scheme()
                                    << target.host() << "not followed:" << refusal;
        Q_EMIT downloaded(fileName);
        return;
    }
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
