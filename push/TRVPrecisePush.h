#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QUrl>

/*!
 * The pure rules of precise push: the freshness and project tests of a push,
 * the query of the pattern request and the report, and the checks on what the
 * token server hands out. Kept apart from the service so that each rule can be
 * tested with exact inputs.
 */
namespace TRVPrecisePush {

//! Oldest push, in milliseconds, that is still shown.
constexpr qint64 maximumAgeMs = 20000;

//! Milliseconds from \a createTime ("yyyy/MM/dd hh:mm:ss", local time) to \a now; 0 when it does not parse.
qint64 pushAgeMs(const QString &createTime, const QDateTime &now);
//! True when the age lies within 0 and maximumAgeMs, both included.
bool isFreshAge(qint64 ageMs);

//! \a projectId without its dashes and braces, the form the push parameters carry.
QString bareProjectId(const QString &projectId);

//! "patternId=..&patternVersion=..&deviceId=.." with every value percent-encoded (RFC 3986 unreserved kept).
QByteArray pushQuery(const QString &patternId, const QString &patternVersion, const QString &deviceId);
//! \a server followed by "?" and pushQuery(), parsed tolerantly.
QUrl pushUrl(const QString &server, const QString &patternId, const QString &patternVersion, const QString &deviceId);

//! "Basic " + Base64 of the form-urlencoded client identifier, ":" and the form-urlencoded secret.
QByteArray basicAuthorization(const QString &clientId, const QString &clientSecret);

//! A token fit for an Authorization header: not empty, printable ASCII only, no spaces.
bool isUsableToken(const QString &token);

//! Seconds before a token's expiry at which it is renewed.
constexpr qint64 renewalMarginSeconds = 60;
//! Longest lifetime taken from a token answer: a token is renewed at least once a day.
constexpr qint64 longestLifetimeSeconds = qint64(24) * 3600;

//! Largest answers read: beyond them the request is aborted and counts as failed.
constexpr qint64 maxTokenAnswerBytes = qint64(64) * 1024;
constexpr qint64 maxPatternAnswerBytes = qint64(256) * 1024;
constexpr qint64 maxReportAnswerBytes = qint64(64) * 1024;

//! The answers the servers are expected to give, as the push logging category names them.
extern const char expectedTokenAnswer[];
extern const char expectedPatternAnswer[];

//! What a token server's answer gives.
struct TokenAnswer
{
    QString token;              //!< empty when the answer gives no usable token
    qint64 lifetimeSeconds = 0; //!< its "expires_in" (lifetimeOf); 0 when it gives none
    QString failure;            //!< why there is no token, for the push logging category
};
/*!
 * The whole seconds of an "expires_in" value, at most longestLifetimeSeconds: a JSON number
 * (7200.5 and 1e3 included) or a text of decimal digits; 0 for anything else, a lifetime
 * below one second included.
 */
qint64 lifetimeOf(const QJsonValue &expiresIn);

//! Reads a token answer: {"code":0,"data":{"access_token":..,"expires_in":..}}, "code" optional.
TokenAnswer readTokenAnswer(const QByteArray &body);

//! Reads a pattern answer {"code":200,"data":[{"value":..,"touchChannel":..,"desc":..}]} into the
//! content keys "value", "type" and "desc"; empty, with \a failure set, when it gives none.
QHash<QString, QString> readPatternAnswer(const QByteArray &body, QString *failure = nullptr);

} // namespace TRVPrecisePush
