#include "TRVLinkOpener.h"

#include "TRVLogging.h"

#include <QtGui/QDesktopServices>

bool TRVLinkOpener::isWebLink(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
            || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool TRVLinkOpener::openWebLink(const QUrl &url)
{
    if (!isWebLink(url)) {
        // The address itself may carry personal data; its scheme is enough to explain the refusal.
        qCInfo(lcPopups) << "not opening a link with scheme" << url.scheme();
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool TRVLinkOpener::openWebLink(const QString &text)
{
    return openWebLink(QUrl(text, QUrl::TolerantMode));
}
