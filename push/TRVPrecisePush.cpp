#include "TRVPrecisePush.h"

namespace TRVPrecisePush {

namespace {

// application/x-www-form-urlencoded, as RFC 6749 2.3.1 asks for the client credentials.
QByteArray formUrlEncoded(const QString &value)
{
    QByteArray encoded = QUrl::toPercentEncoding(value);
    encoded.replace("%20", "+");
    return encoded;
}

} // namespace

qint64 pushAgeMs(const QString &createTime, const QDateTime &now)
{
    const QDateTime created = QDateTime::fromString(createTime, QStringLiteral("yyyy/MM/dd hh:mm:ss"));
    if (!created.isValid())
        return 0;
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
    return QUrl::fromEncoded(server.toUtf8() + '?' + pushQuery(patternId, patternVersion, deviceId), QUrl::TolerantMode);
}

QByteArray basicAuthorization(const QString &clientId, const QString &clientSecret)
{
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

} // namespace TRVPrecisePush
