/*
 * Builds the text that names a configured server without its credentials, and tells apart https
 * addresses and processes able to use TLS; describe() takes the TLS answer as a parameter instead
 * of asking for it.
 */
#include "TRVServerDescription.h"

#include <QtCore/QUrl>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QtNetwork/QSslSocket>
#endif

namespace TRVServerDescription {

QString describe(const char *name, const QString &address, bool tlsAvailable)
{
    if (address.isEmpty())
        return QLatin1String(name) + QStringLiteral(" not set");
    const QUrl url(address, QUrl::TolerantMode);
    QString text = QLatin1String(name) + QStringLiteral(" \"")
            + url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment) + QLatin1Char('"');
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        text += QStringLiteral(" (not an http or https address)");
    else if (scheme == QLatin1String("https") && !tlsAvailable)
        text += QStringLiteral(" (cannot be reached: this build has no TLS)");
    return text;
}

bool isHttps(const QString &address)
{
    // An address without a scheme, such as "host/path", has an empty one here and gives false.
    return QUrl(address, QUrl::TolerantMode).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool tlsAvailable()
{
#if QT_CONFIG(ssl)
    return QSslSocket::supportsSsl();
#else
    return false;
#endif
}

} // namespace TRVServerDescription
