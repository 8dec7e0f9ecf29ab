// The requests of precise push: the bounded wait, the access token, the pattern request that
// fills a bubble, and the push report.
#include "TRVPushClient.h"

#include "TRVAnswerReader.h"
#include "TRVLogging.h"
#include "TRVPrecisePush.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QMetaEnum>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace {

const QString kJsonContentType = QStringLiteral("application/json; charset=UTF-8");

constexpr int kWaitMs = 5000;
constexpr int kTimedOut = 1000;
constexpr int kHttpUnauthorized = 401;

// A reply that timed out is still running: abort it before it goes.
void releaseReply(QNetworkReply *reply)
{
    if (!reply)
        return;
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

int httpStatusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A wait result by name: the reply's NetworkError, or the end of the wait.
QString waitResultName(int error)
{
    if (error == kTimedOut)
        return QStringLiteral("no answer within %1 ms").arg(kWaitMs);
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : QString::number(error);
}

// The answers are read as they come, so the answer readers' bounds hold; a compressed answer
// would be inflated beyond them before anyone could look. Every push request carries the client
// secret or the token: a redirect is an answer, never followed (Qt 6 follows them by default).
void preparePushRequest(QNetworkRequest &request)
{
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

} // namespace

TRVPushClient::TRVPushClient(const Servers &servers, std::function<QNetworkAccessManager *()> network, QObject *parent)
    : QObject(parent)
    , config(servers)
    , networkAccess(std::move(network))
{
}

void TRVPushClient::reportPrecisePush(const QString &patternId, const QString &patternVersion, const QString &deviceId)
{
    QNetworkRequest request(TRVPrecisePush::pushUrl(config.pushLogServer, patternId, patternVersion, deviceId));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonContentType);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    // Nobody reads the answer; a stalled report must still end and free its reply.
    request.setTransferTimeout(transferTimeout);
    preparePushRequest(request);
    QNetworkReply *reply = networkAccess()->put(request, QByteArray());
    // Nothing of the answer is used, but no more of it than the bound is taken either.
    const TRVAnswerReader *reader = TRVAnswerReader::attach(reply, TRVPrecisePush::maxReportAnswerBytes);
    connect(reply, &QNetworkReply::finished, reply, [reply, reader]() {
        if (reader->exceeded())
            qCDebug(lcPush) << "push report ended: answer beyond" << reader->maxBytes() << "bytes, aborted";
        else
            qCDebug(lcPush).noquote() << "push report ended: HTTP" << httpStatusOf(reply) << "error"
                                      << waitResultName(reply->error());
        reply->deleteLater();
    });
}

void TRVPushClient::waitForReply(QNetworkReply *reply, int &error)
{
    error = kTimedOut;
    if (!reply)
        return;
    const QPointer<QNetworkReply> guard(reply);
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // finished() follows every error, so it alone ends the wait with the reply's final state.
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
        timer.start(kWaitMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (guard && guard->isFinished())
        error = guard->error();
}

bool TRVPushClient::accessTokenDue() const
{
    return accessTokenRenewAt != 0 && QDeadlineTimer::current().deadline() >= accessTokenRenewAt;
}

void TRVPushClient::ensureAccessToken()
{
    if (!accessToken.isEmpty() && !accessTokenDue())
        return;

    QNetworkRequest request(QUrl(QString::fromUtf8(config.tokenServer.toUtf8()), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Authorization", TRVPrecisePush::basicAuthorization(config.clientId, config.clientSecret));

    preparePushRequest(request);

    const QPointer<TRVPushClient> self(this);
    const QPointer<QNetworkReply> reply =
            networkAccess()->post(request, QByteArrayLiteral("grant_type=client_credentials"));
    const TRVAnswerReader *reader = TRVAnswerReader::attach(reply, TRVPrecisePush::maxTokenAnswerBytes);
    int error = 0;
    waitForReply(reply, error);
    if (!self || !reply)
        return;
    if (reader->exceeded()) {
        qCDebug(lcPush).noquote() << "token request failed: answer beyond" << reader->maxBytes()
                                  << "bytes, aborted - expected" << TRVPrecisePush::expectedTokenAnswer;
        releaseReply(reply);
        return;
    }
    if (error != 0) {
        qCDebug(lcPush).noquote() << "token request failed: error" << waitResultName(error) << "HTTP"
                                  << httpStatusOf(reply) << "- expected" << TRVPrecisePush::expectedTokenAnswer;
        releaseReply(reply);
        return;
    }

    const TRVPrecisePush::TokenAnswer answer = TRVPrecisePush::readTokenAnswer(reader->answer());
    releaseReply(reply);
    if (answer.token.isEmpty()) {
        qCDebug(lcPush).noquote() << "token request failed:" << answer.failure << "- expected"
                                  << TRVPrecisePush::expectedTokenAnswer;
        return;
    }
    accessToken = answer.token;
    if (answer.lifetimeSeconds > 0) {
        const qint64 renewIn = qMax<qint64>(0, answer.lifetimeSeconds - TRVPrecisePush::renewalMarginSeconds) * 1000;
        accessTokenRenewAt = qMax<qint64>(1, QDeadlineTimer::current().deadline() + renewIn);
    } else {
        accessTokenRenewAt = 0;
    }
    if (answer.lifetimeSeconds > 0)
        qCDebug(lcPush) << "access token received; expires in" << answer.lifetimeSeconds << "s";
    else
        qCDebug(lcPush) << "access token received; no usable expires_in: kept until refused";
}

QHash<QString, QString> TRVPushClient::fetchPatternContent(const QString &patternId, const QString &patternVersion,
                                                           const QString &deviceId)
{
    const QPointer<TRVPushClient> self(this);
    int status = 0;
    QHash<QString, QString> content = requestPatternContent(patternId, patternVersion, deviceId, status);
    if (!self || status != kHttpUnauthorized)
        return content;

    // The server no longer takes the cached token: drop it and try once with a new one.
    qCDebug(lcPush) << "pattern server refused the token; asking for a new one";
    accessToken.clear();
    accessTokenRenewAt = 0;
    ensureAccessToken();
    if (!self || accessToken.isEmpty())
        return {};
    content = requestPatternContent(patternId, patternVersion, deviceId, status);
    if (self && status == kHttpUnauthorized) {
        accessToken.clear();
        accessTokenRenewAt = 0;
    }
    return content;
}

QHash<QString, QString> TRVPushClient::requestPatternContent(const QString &patternId, const QString &patternVersion,
                                                             const QString &deviceId, int &httpStatus)
{
    httpStatus = 0;
    QNetworkRequest request(TRVPrecisePush::pushUrl(config.patternServer, patternId, patternVersion, deviceId));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonContentType);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    preparePushRequest(request);

    const QPointer<TRVPushClient> self(this);
    const QPointer<QNetworkReply> reply = networkAccess()->get(request);
    const TRVAnswerReader *reader = TRVAnswerReader::attach(reply, TRVPrecisePush::maxPatternAnswerBytes);
    int error = 0;
    waitForReply(reply, error);
    if (!self || !reply)
        return {};
    httpStatus = httpStatusOf(reply);

    QHash<QString, QString> content;
    if (reader->exceeded()) {
        qCDebug(lcPush).noquote() << "pattern request failed: answer beyond" << reader->maxBytes()
                                  << "bytes, aborted - expected" << TRVPrecisePush::expectedPatternAnswer;
        releaseReply(reply);
        return content;
    }
    if (error != 0) {
        qCDebug(lcPush).noquote() << "pattern request failed: error" << waitResultName(error) << "HTTP" << httpStatus
                                  << "- expected" << TRVPrecisePush::expectedPatternAnswer;
        releaseReply(reply);
        return content;
    }
    QString failure;
    content = TRVPrecisePush::readPatternAnswer(reader->answer(), &failure);
    releaseReply(reply);
    if (content.isEmpty())
        qCDebug(lcPush).noquote() << "pattern request failed:" << failure << "- expected"
                                  << TRVPrecisePush::expectedPatternAnswer;
    return content;
}
