#include "TRVDocumentRelay.h"

#include "TRVLogging.h"
#include "TRVMessageScheme.h"
#include "TRVPageKind.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkRequest>
#include <QWebEngineUrlRequestJob>

namespace {

const QLatin1String kHostPrefix("doc-");

// A server that stops sending for this long, or has not finished after the whole time, fails.
const int kStallMs = 15000;
const int kWholeMs = 60000;

// The relay hosts one page keeps: a page that makes endless frames forgets the oldest.
const int kMaxHosts = 256;

// The media type without its parameters, lowered.
QByteArray mediaType(const QByteArray &contentType)
{
    return contentType.split(';').first().trimmed().toLower();
}

// A charset parameter that is a plain encoding name, or nothing.
QByteArray charsetOf(const QByteArray &contentType)
{
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([A-Za-z0-9._:-]{1,40})"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = charset.match(QString::fromLatin1(contentType));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

} // namespace

TRVDocumentRelay::TRVDocumentRelay(QObject *parent)
    : QObject(parent)
{
}

QUrl TRVDocumentRelay::relayUrl(const QUrl &original, bool frame)
{
    const QString host = kHostPrefix + QString::number(QRandomGenerator::system()->generate64(), 16)
            + QString::number(QRandomGenerator::system()->generate64(), 16);
    originals.insert(host, Document{original.adjusted(QUrl::RemoveFragment), frame});
    hosts.append(host);
    if (hosts.size() > kMaxHosts)
        originals.remove(hosts.takeFirst());
    QUrl relay(QString::fromLatin1(TRVMessageScheme::name()) + QStringLiteral("://") + host + QLatin1Char('/'));
    relay.setFragment(original.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return relay;
}

bool TRVDocumentRelay::isRelayUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String(TRVMessageScheme::name()) && url.host().startsWith(kHostPrefix)
            && url.path() == QLatin1String("/") && !url.hasQuery() && url.port() == -1 && url.userInfo().isEmpty();
}

void TRVDocumentRelay::serve(QWebEngineUrlRequestJob *job)
{
    const Document document = isRelayUrl(job->requestUrl()) ? originals.value(job->requestUrl().host()) : Document();
    const QUrl original = document.url;
    if (!original.isValid() || job->requestMethod() != QByteArrayLiteral("GET")) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // A page that asks for many large frames at once holds no more than this in memory.
    if (fetching >= maxFetches) {
        qCInfo(lcPopups) << "web popup: refused a document: already" << maxFetches << "on their way";
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
        return;
    }
    if (!network) {
        network = new QNetworkAccessManager(this);
        // Left unanswered, the authenticator cancels: no credentials go, and the server's answer is shown.
        connect(network, &QNetworkAccessManager::authenticationRequired, this,
                [] { qCInfo(lcPopups) << "web popup: refused an authentication"; });
        connect(network, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                [] { qCInfo(lcPopups) << "web popup: refused a proxy authentication"; });
    }
    QNetworkRequest request(original);
    // Each redirect goes back to the engine, and so through the page's request filter.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kStallMs);
    if (!userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setRawHeader("Accept", "text/html");
    QNetworkReply *reply = network->get(request);
    ++fetching;
    QPointer<QWebEngineUrlRequestJob> guard(job);
    // The engine may drop the job (the frame went away): the download goes with it.
    connect(job, &QObject::destroyed, reply, &QNetworkReply::abort);
    QTimer::singleShot(kWholeMs, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->size() > maxDocumentBytes)
            reply->abort();
    });
    const bool frame = document.frame;
    connect(reply, &QNetworkReply::finished, this, [this, reply, guard, original, frame] {
        --fetching;
        reply->deleteLater();
        if (!guard)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (status >= 300 && status < 400 && location.isValid()) {
            guard->redirect(original.resolved(location));
            return;
        }
        const QByteArray body = reply->size() <= maxDocumentBytes ? reply->readAll() : QByteArray();
        if (status == 0 || body.isEmpty()) {
            qCInfo(lcPopups).noquote() << "web popup: could not fetch the document" << original.host() << "-"
                                       << (body.isEmpty() && status ? QStringLiteral("empty or too large")
                                                                    : reply->errorString());
            guard->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        // An HTML answer, or one that says nothing of its type and reads as HTML: an SVG, XML or
        // XHTML document, a picture or anything else is not shown in the popup.
        const QByteArray contentType = reply->rawHeader("Content-Type");
        const QByteArray type = mediaType(contentType);
        const bool html = type.isEmpty() ? TRVPageKind::classify(body) == TRVPageKind::Html : type == "text/html";
        // Aborted, the navigation leaves the frame or the page where it was, as a refused download does.
        if (reply->rawHeader("Content-Disposition").trimmed().toLower().startsWith("attachment")) {
            qCInfo(lcPopups) << "web popup: refused a download";
            guard->fail(QWebEngineUrlRequestJob::RequestAborted);
            return;
        }
        if (!html) {
            qCInfo(lcPopups).noquote() << "web popup: refused a document that is not HTML from" << original.host()
                                       << "-" << (type.isEmpty() ? QByteArray("no type") : type);
            guard->fail(QWebEngineUrlRequestJob::RequestAborted);
            return;
        }
        // The engine would honour a server's refusal to be framed; the relay does so too.
        if (frame
            && (reply->hasRawHeader("X-Frame-Options")
                || reply->rawHeader("Content-Security-Policy").toLower().contains("frame-ancestors"))) {
            qCInfo(lcPopups).noquote() << "web popup: refused a frame whose server does not let it be framed:"
                                       << original.host();
            guard->fail(QWebEngineUrlRequestJob::RequestAborted);
            return;
        }
        // The server's encoding, and its address for the document's relative addresses.
        QByteArray head;
        const QByteArray charset = charsetOf(contentType);
        if (!charset.isEmpty())
            head += "<meta charset=\"" + charset + "\">";
        head += "<base href=\"" + QString::fromLatin1(original.toEncoded()).toHtmlEscaped().toLatin1() + "\">";
        auto *served = new QBuffer;
        connect(guard.data(), &QObject::destroyed, served, &QObject::deleteLater);
        served->setData(TRVMessageScheme::withPolicy(body, head));
        served->open(QIODevice::ReadOnly);
        guard->reply(QByteArrayLiteral("text/html"), served);
    });
}
