#include "TRVPrecisePush.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QVariant>

#include <algorithm>
#include <cmath>

namespace TRVPrecisePush {

// The extern declarations in the header give these const arrays external linkage; without them,
// const at namespace scope would keep both private to this file.
const char expectedTokenAnswer[] =
        "HTTP 2xx with a JSON object {\"code\":0,\"data\":{\"access_token\":\"<printable ASCII "
        "without spaces>\",\"expires_in\":<seconds, optional>}} (\"code\" optional)";
const char expectedPatternAnswer[] = "HTTP 2xx with a JSON object {\"code\":200,\"data\":[{\"value\":\"...\","
                                     "\"touchChannel\":<number>,\"desc\":\"<not empty>\"}]}";

namespace {

// application/x-www-form-urlencoded, as RFC 6749 2.3.1 asks for the client credentials.
QByteArray formUrlEncoded(const QString &value)
{
    QByteArray encoded = QUrl::toPercentEncoding(value);
    // A literal "+" is already "%2B" here, so the two cannot be confused: "a b+c" becomes
    // "a+b%2Bc".
    encoded.replace("%20", "+");
    return encoded;
}

} // namespace

qint64 pushAgeMs(const QString &createTime, const QDateTime &now)
{
    const QDateTime created = QDateTime::fromString(createTime, QStringLiteral("yyyy/MM/dd hh:mm:ss"));
    // An age of 0 passes isFreshAge(), so a push whose time cannot be read counts as fresh.
    if (!created.isValid())
        return 0;
    // Negative when the creation time lies after now, which isFreshAge() rejects. Created at
    // 10:00:00, a push is fresh up to 10:00:20.000 and too old one millisecond later.
    return created.msecsTo(now);
}

bool isFreshAge(qint64 ageMs)
{
    return ageMs >= 0 && ageMs <= maximumAgeMs;
}

QString bareProjectId(const QString &projectId)
{
    QString bare = projectId;
    bare.remove(QLatin1Char('-'));
    bare.remove(QLatin1Char('{'));
    bare.remove(QLatin1Char('}'));
    return bare;
}

QByteArray pushQuery(const QString &patternId, const QString &patternVersion, const QString &deviceId)
{
    // Encoded, so that a "&" or "#" in a value can neither add a field nor cut the address.
    return "patternId=" + QUrl::toPercentEncoding(patternId) + "&patternVersion="
            + QUrl::toPercentEncoding(patternVersion) + "&deviceId=" + QUrl::toPercentEncoding(deviceId);
}

QUrl pushUrl(const QString &server, const QString &patternId, const QString &patternVersion, const QString &deviceId)
{
    // The query is percent-encoded already, so the whole address is parsed as encoded bytes.
    return QUrl::fromEncoded(server.toUtf8() + '?' + pushQuery(patternId, patternVersion, deviceId), QUrl::TolerantMode);
}

QByteArray basicAuthorization(const QString &clientId, const QString &clientSecret)
{
    // A ":" inside the identifier has become "%3A", so the first colon is the one that divides it
    // from the secret.
    return "Basic " + (formUrlEncoded(clientId) + ':' + formUrlEncoded(clientSecret)).toBase64();
}

bool isUsableToken(const QString &token)
{
    if (token.isEmpty())
        return false;
    for (const QChar c : token) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

qint64 lifetimeOf(const QJsonValue &expiresIn)
{
    // Beyond a day it is renewed after a day, so no lifetime a server names can overflow the renewal time.
    if (expiresIn.isDouble()) {
        const double seconds = expiresIn.toDouble();
        if (!std::isfinite(seconds) || seconds < 1)
            return 0;
        return seconds >= double(longestLifetimeSeconds) ? longestLifetimeSeconds : qint64(seconds);
    }
    if (!expiresIn.isString())
        return 0;
    const QString text = expiresIn.toString();
    if (text.isEmpty() || !std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }))
        return 0;
    int first = 0;
    while (first < text.size() && text.at(first) == QLatin1Char('0'))
        ++first;
    const QString digits = text.mid(first);
    if (digits.isEmpty())
        return 0;
    // More digits than a day has are more than a day, however many.
    if (digits.size() > 6)
        return longestLifetimeSeconds;
    return qMin(digits.toLongLong(), longestLifetimeSeconds);
}

TokenAnswer readTokenAnswer(const QByteArray &body)
{
    TokenAnswer answer;
    if (body.size() > maxTokenAnswerBytes) {
        answer.failure = QStringLiteral("answer larger than %1 bytes").arg(maxTokenAnswerBytes);
        return answer;
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.object();
    if (!document.isObject() || object.value(QLatin1String("code")).toInt() != 0
        || !object.contains(QLatin1String("data"))) {
        answer.failure = QStringLiteral("answer without success code or data");
        return answer;
    }
    const QJsonObject data = object.value(QLatin1String("data")).toObject();
    if (!data.contains(QLatin1String("access_token"))) {
        answer.failure = QStringLiteral("answer without access_token");
        return answer;
    }
    const QString token = data.value(QLatin1String("access_token")).toString();
    // The token goes into a header: anything but printable ASCII could add or break header lines.
    if (!isUsableToken(token)) {
        answer.failure = QStringLiteral("token empty or not fit for a header");
        return answer;
    }
    answer.token = token;
    answer.lifetimeSeconds = lifetimeOf(data.value(QLatin1String("expires_in")));
    return answer;
}

QHash<QString, QString> readPatternAnswer(const QByteArray &body, QString *failure)
{
    const auto fail = [failure](const QString &why) {
        if (failure)
            *failure = why;
        return QHash<QString, QString>();
    };
    if (body.size() > maxPatternAnswerBytes)
        return fail(QStringLiteral("answer larger than %1 bytes").arg(maxPatternAnswerBytes));
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull())
        return fail(QStringLiteral("answer is not JSON"));
    const QJsonObject answer = document.object();
    // A missing code reads as 0 and fails, unlike in readTokenAnswer(), where it passes.
    const int code = answer.value(QLatin1String("code")).toInt();
    if (code != 200)
        return fail(QStringLiteral("code %1").arg(code));
    const QJsonArray data = answer.value(QLatin1String("data")).toArray();
    if (data.isEmpty())
        return fail(QStringLiteral("no data"));

    // Further entries of the array are ignored.
    const QJsonObject first = data.first().toObject();
    QHash<QString, QString> content;
    if (first.contains(QLatin1String("value")))
        content.insert(QStringLiteral("value"), first.value(QLatin1String("value")).toString());
    // The number is stored as text under "type", not under its JSON name; a touchChannel that is
    // not a number becomes "0".
    if (first.contains(QLatin1String("touchChannel")))
        content.insert(QStringLiteral("type"), QString::number(first.value(QLatin1String("touchChannel")).toInt()));
    if (first.contains(QLatin1String("desc")))
        content.insert(QStringLiteral("desc"), first.value(QLatin1String("desc")).toString());
    if (content.isEmpty())
        return fail(QStringLiteral("no value, touchChannel or desc"));
    return content;
}

} // namespace TRVPrecisePush
