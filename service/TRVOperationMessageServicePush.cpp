// Precise push: the bounded wait, the access token, the pattern request that
// opens a bubble, and the push report. These are the service's own members (its
// configuration, token and network access), so they build with the service; the
// push part below it holds only what needs no service: the pattern's parsing and
// the bubble's launcher.
#include "TRVOperationMessageService.h"

#include "BubbleLauncher.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVAnswerReader.h"
#include "TRVLogging.h"
#include "TRVOperationMessageNotifier.h"
#include "TRVPrecisePush.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QMetaEnum>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtWidgets/QApplication>

namespace {

const QString kDesc = QStringLiteral("desc");
const QString kDeviceId = QStringLiteral("deviceId");
const QString kPatternId = QStringLiteral("patternID");
const QString kPatternVersion = QStringLiteral("patternVersion");
const QString kPrjId = QStringLiteral("prjId");
const QString kCreateTime = QStringLiteral("createTime");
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

void TRVOperationMessageService::showPrecisePush(const QHash<QString, QString> &params, const QString &projectId,
                                                 std::function<void(const QString &)> onShowForm,
                                                 std::function<void(const QString &, const QString &)> onUserAction,
                                                 QWidget *anchor)
{
    // Before anything is read: no bubble can show without an application, and where the host's
    // application is of another Qt, neither its widgets nor its containers are this library's.
    if (!hasApplication("showPrecisePush"))
        return control.dropPush(QString(), QStringLiteral("no-window"));
    const QString patternId = params.value(kPatternId);
    if (!anchor) {
        qCDebug(lcPush) << "precise push stopped: no anchor";
        return control.dropPush(patternId, QStringLiteral("no-anchor"));
    }
    const QString prjId = params.value(kPrjId);
    if (prjId.isEmpty()) {
        qCDebug(lcPush) << "precise push stopped: no project";
        return control.dropPush(patternId, QStringLiteral("no-project"));
    }
    const qint64 age = TRVPrecisePush::pushAgeMs(params.value(kCreateTime), QDateTime::currentDateTime());
    if (!TRVPrecisePush::isFreshAge(age)) {
        qCDebug(lcPush) << "precise push stopped: too old or from the future, age" << age << "ms";
        return control.dropPush(patternId, QStringLiteral("age"));
    }
    if (prjId != TRVPrecisePush::bareProjectId(projectId)) {
        qCDebug(lcPush) << "precise push stopped: other project";
        return control.dropPush(patternId, QStringLiteral("other-project"));
    }
    // Before the launcher and any request: a push in the host's quiet time is not kept.
    if (control.isQuiet()) {
        qCDebug(lcPush) << "precise push stopped: the host is quiet";
        return control.dropPush(patternId, QStringLiteral("quiet"));
    }

    if (!pushContext) {
        pushContext = new BubbleLauncher(anchor, this);
        pushContext->shownMs = config.bubbleShownMs();
    }
    const QPointer<BubbleLauncher> launcher(pushContext);
    if (!launcher->anchor) {
        qCDebug(lcPush) << "precise push stopped: no anchor (the first anchor is gone)";
        return control.dropPush(patternId, QStringLiteral("no-anchor"));
    }

    // The waits below run other events, and with them possibly the host's
    // deletion of this service, of the anchor or of the active window.
    const QPointer<TRVOperationMessageService> self(this);
    ensureAccessToken();
    if (!self)
        return;

    QPointer<QWidget> parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    if (!launcher->ready) {
        qCDebug(lcPush) << "precise push stopped: launcher busy";
        return control.dropPush(patternId, QStringLiteral("busy"));
    }
    if (!parent) {
        qCDebug(lcPush) << "precise push stopped: no active window";
        return control.dropPush(patternId, QStringLiteral("no-window"));
    }

    QHash<QString, QString> content =
            fetchPatternContent(params.value(kPatternId), params.value(kPatternVersion), params.value(kDeviceId));
    if (!self)
        return;
    if (content.isEmpty()) {
        qCDebug(lcPush) << "precise push stopped: no pattern content";
        return control.dropPush(patternId, QStringLiteral("no-content"));
    }
    if (content.value(kDesc).isEmpty()) {
        qCDebug(lcPush) << "precise push stopped: no description";
        return control.dropPush(patternId, QStringLiteral("no-description"));
    }
    // Another push may have opened its bubble while this one waited.
    if (!launcher || !launcher->ready) {
        qCDebug(lcPush) << "precise push stopped: launcher busy";
        return control.dropPush(patternId, QStringLiteral("busy"));
    }
    if (!launcher->anchor) {
        qCDebug(lcPush) << "precise push stopped: no anchor (destroyed during the wait)";
        return control.dropPush(patternId, QStringLiteral("no-anchor"));
    }
    if (!parent) {
        qCDebug(lcPush) << "precise push stopped: no active window (closed during the wait)";
        return control.dropPush(patternId, QStringLiteral("no-window"));
    }
    if (control.isQuiet()) {
        qCDebug(lcPush) << "precise push stopped: the host became quiet during the wait";
        return control.dropPush(patternId, QStringLiteral("quiet"));
    }

    content.insert(kPatternId, patternId);
    content.insert(kPatternVersion, params.value(kPatternVersion));
    content.insert(kDeviceId, params.value(kDeviceId));
    if (launcher->showBubble(onShowForm, onUserAction, content, parent)) {
        lastShownMessage = launcher->current.data();
        Q_EMIT hostNotifier->pushShown(patternId);
    } else
        control.dropPush(patternId, QStringLiteral("incomplete"));
}

void TRVOperationMessageService::reportPrecisePush(const QString &patternId, const QString &patternVersion,
                                                   const QString &deviceId)
{
    QNetworkRequest request(TRVPrecisePush::pushUrl(config.precisePushLogServer(), patternId, patternVersion, deviceId));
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

void TRVOperationMessageService::waitForReply(QNetworkReply *reply, int &error)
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

bool TRVOperationMessageService::accessTokenDue() const
{
    return accessTokenRenewAt != 0 && QDeadlineTimer::current().deadline() >= accessTokenRenewAt;
}

void TRVOperationMessageService::ensureAccessToken()
{
    if (!accessToken.isEmpty() && !accessTokenDue())
        return;

    QNetworkRequest request(QUrl(QString::fromUtf8(config.oauth2TokenServer().toUtf8()), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Authorization",
                         TRVPrecisePush::basicAuthorization(config.oauth2ClientId(), config.oauth2ClientSecret()));

    preparePushRequest(request);

    const QPointer<TRVOperationMessageService> self(this);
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

QHash<QString, QString> TRVOperationMessageService::fetchPatternContent(const QString &patternId,
                                                                        const QString &patternVersion,
                                                                        const QString &deviceId)
{
    const QPointer<TRVOperationMessageService> self(this);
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

QHash<QString, QString> TRVOperationMessageService::requestPatternContent(const QString &patternId,
                                                                          const QString &patternVersion,
                                                                          const QString &deviceId, int &httpStatus)
{
    httpStatus = 0;
    QNetworkRequest request(TRVPrecisePush::pushUrl(config.precisePushServer(), patternId, patternVersion, deviceId));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonContentType);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    preparePushRequest(request);

    const QPointer<TRVOperationMessageService> self(this);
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
