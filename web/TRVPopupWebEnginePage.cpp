#include "TRVPopupWebEnginePage.h"

#include "TRVLogging.h"

#include <QtCore/QDir>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineWidgets/QWebEngineSettings>

namespace {

bool isScheme(const QUrl &url, const char *scheme)
{
    return url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0;
}

// Every request the page makes passes here: sub-resources of other local files,
// of the application's resources or of custom schemes are refused.
class ContentRequestFilter : public QWebEngineUrlRequestInterceptor
{
public:
    explicit ContentRequestFilter(TRVPopupWebEnginePage *page)
        : QWebEngineUrlRequestInterceptor(page)
        , page(page)
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        for (const char *scheme : {"http", "https", "ws", "wss", "data", "blob"}) {
            if (isScheme(url, scheme))
                return;
        }
        if (page->isContentFile(url))
            return;
        qCInfo(lcPopups) << "web popup: blocked a request with scheme" << url.scheme();
        info.block(true);
    }

private:
    TRVPopupWebEnginePage *page;
};

} // namespace

TRVPopupWebEnginePage::TRVPopupWebEnginePage(QObject *parent)
    : QWebEnginePage(parent)
{
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    setUrlRequestInterceptor(new ContentRequestFilter(this));
}

TRVPopupWebEnginePage::~TRVPopupWebEnginePage()
{
    // The filter is a child of the page; detach it before the page goes.
    setUrlRequestInterceptor(nullptr);
}

void TRVPopupWebEnginePage::setContentFile(const QString &path)
{
    contentFile = QDir::cleanPath(path);
}

bool TRVPopupWebEnginePage::isContentFile(const QUrl &url) const
{
    if (contentFile.isEmpty() || !url.isLocalFile())
        return false;
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return QDir::cleanPath(url.toLocalFile()).compare(contentFile, cs) == 0;
}

bool TRVPopupWebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(isMainFrame)
    if (type == QWebEnginePage::NavigationTypeLinkClicked) {
        // The popup decides what a click opens; the view stays on its page.
        emit linkClicked(url);
        return false;
    }
    // Script and form navigation stay inside the view, but only to the web or to the page itself.
    if (isScheme(url, "http") || isScheme(url, "https") || isContentFile(url))
        return true;
    if (isScheme(url, "about") && (url.path() == QLatin1String("blank") || url.path() == QLatin1String("srcdoc")))
        return true;
    qCInfo(lcPopups) << "web popup: refused navigation with scheme" << url.scheme();
    return false;
}
