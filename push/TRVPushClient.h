#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QNetworkAccessManager;
class QNetworkReply;
QT_END_NAMESPACE

/*!
 * The requests of precise push: the access token (renewed before it expires, and once more
 * when the pattern server refuses it), the pattern that fills a bubble, and the push report.
 * Every wait is bounded and every answer read within its bound (TRVAnswerReader).
 *
 * Given the servers and the client's credentials of the configuration, and the service's
 * network access manager (made by the first request).
 */
class TRVPushClient : public QObject
{
    Q_OBJECT

public:
    struct Servers
    {
        QString tokenServer;
        QString clientId;
        QString clientSecret;
        QString patternServer;
        QString pushLogServer;
    };
    TRVPushClient(const Servers &servers, std::function<QNetworkAccessManager *()> network, QObject *parent = nullptr);

    //! How long a report may stall before it counts as failed (default 30 s).
    void setTransferTimeout(int milliseconds) { transferTimeout = milliseconds; }

    //! Waits, within its bound and without user input, until \a reply finishes; \a error receives its outcome.
    void waitForReply(QNetworkReply *reply, int &error);
    void ensureAccessToken();
    bool hasAccessToken() const { return !accessToken.isEmpty(); }
    QHash<QString, QString> fetchPatternContent(const QString &patternId, const QString &patternVersion,
                                                const QString &deviceId);
    void reportPrecisePush(const QString &patternId, const QString &patternVersion, const QString &deviceId);

private:
    //! One pattern request; \a httpStatus receives the answer's HTTP status (0 when none came).
    QHash<QString, QString> requestPatternContent(const QString &patternId, const QString &patternVersion,
                                                  const QString &deviceId, int &httpStatus);
    bool accessTokenDue() const;

    const Servers config;
    const std::function<QNetworkAccessManager *()> networkAccess;
    int transferTimeout = 30000;
    QString accessToken;
    //! Monotonic time (QDeadlineTimer::current()) in ms at which the token is renewed; 0: kept for good.
    qint64 accessTokenRenewAt = 0;
};
