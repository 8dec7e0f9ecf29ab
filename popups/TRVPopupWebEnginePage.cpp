#include "TRVPopupWebEnginePage.h"

#include "TRVAddressRule.h"
#include "TRVLogging.h"

#include <QtCore/QEvent>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtNetwork/QAuthenticator>
#include <QtWebEngineCore/QWebEngineQuotaRequest>
#include <QtWebEngineCore/QWebEngineRegisterProtocolHandlerRequest>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineWidgets/QWebEngineClientCertificateSelection>
#include <QtWebEngineWidgets/QWebEngineDownloadItem>
#include <QtWebEngineWidgets/QWebEngineFullScreenRequest>
#include <QtWebEngineWidgets/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineSettings>
#include <QtWidgets/QDialog>

namespace {

bool isScheme(const QUrl &url, const char *scheme)
{
    return url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0;
}

// Off the record: no storage name, so cookies, cache and storage live in memory and die with it.
QWebEngineProfile *newOwnProfile()
{
    auto *profile = new QWebEngineProfile;
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    return profile;
}

// Every request of the profile, and so of its one page, workers included, passes here.
class ContentRequestFilter : public QWebEngineUrlRequestInterceptor
{
public:
    ContentRequestFilter(TRVPopupWebEnginePage *page, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , page(page)
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        if (!page) {
            info.block(true);
            return;
        }
        if (TRVAddressRule::isNetworkScheme(url.scheme())) {
            if (TRVAddressRule::isPrivateHost(url.host()) && !mayReachPrivateNetwork(info)) {
                qCInfo(lcPopups) << "web popup: blocked a request to the private host" << url.host();
                info.block(true);
            }
            return;
        }
        if (isScheme(url, "data") || isScheme(url, "blob") || page->isContentFile(url))
            return;
        // Other local files, the application's resources and custom schemes.
        qCInfo(lcPopups) << "web popup: blocked a request with scheme" << url.scheme();
        info.block(true);
    }

private:
    // Only the page that came from a private address, while it is shown: what it navigates to does not inherit it.
    bool mayReachPrivateNetwork(const QWebEngineUrlRequestInfo &info) const
    {
        if (!page->privateNetworkAllowed() || !page->isContentFile(page->url()))
            return false;
        return info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                || page->isContentFile(info.firstPartyUrl());
    }

    QPointer<TRVPopupWebEnginePage> page;
};

} // namespace

TRVPopupWebEnginePage::TRVPopupWebEnginePage(QObject *parent)
    : QWebEnginePage(newOwnProfile(), parent)
{
    // A page must go before its profile: behind the page among the parent's children,
    // the profile is deleted after it.
    QWebEngineProfile *own = profile();
    own->setParent(parent);
    own->setUrlRequestInterceptor(new ContentRequestFilter(this, own));
    connect(own, &QWebEngineProfile::downloadRequested, this, [](QWebEngineDownloadItem *download) {
        qCInfo(lcPopups) << "web popup: refused a download";
        download->cancel();
    });

    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    // WebRTC may not list the machine's private interface addresses to the page.
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);

    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                qCInfo(lcPopups) << "web popup: refused the permission" << feature;
                setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this, [](QWebEngineFullScreenRequest request) {
        qCInfo(lcPopups) << "web popup: refused full screen";
        request.reject();
    });
    // An authenticator left empty cancels the request; nothing asks the user.
    connect(this, &QWebEnginePage::authenticationRequired, this, [](const QUrl &, QAuthenticator *) {
        qCInfo(lcPopups) << "web popup: refused an authentication";
    });
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this, [](const QUrl &, QAuthenticator *, const QString &) {
        qCInfo(lcPopups) << "web popup: refused a proxy authentication";
    });
    connect(this, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) {
        qCInfo(lcPopups) << "web popup: refused a storage quota";
        request.reject();
    });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) {
                qCInfo(lcPopups) << "web popup: refused a protocol handler";
                request.reject();
            });
    connect(this, &QWebEnginePage::selectClientCertificate, this, [](QWebEngineClientCertificateSelection selection) {
        qCInfo(lcPopups) << "web popup: refused a client certificate";
        selection.selectNone();
    });
}

TRVPopupWebEnginePage::~TRVPopupWebEnginePage()
{
    // With no parent to delete it, the profile goes once the page has gone.
    QWebEngineProfile *own = profile();
    own->setUrlRequestInterceptor(nullptr);
    if (!own->parent())
        own->deleteLater();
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

void TRVPopupWebEnginePage::setPrivateNetworkAllowed(bool allowed)
{
    privateNetwork = allowed;
}

void TRVPopupWebEnginePage::refuseDialogsOver(QWidget *view)
{
    if (view)
        view->installEventFilter(this);
}

bool TRVPopupWebEnginePage::eventFilter(QObject *watched, QEvent *event)
{
    // The toolkit opens some dialogs itself, as children of the view (the colour chooser).
    // Their flags are set before they join the view, so only windows are watched.
    if (event->type() == QEvent::ChildAdded && watched == view()) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType() && static_cast<QWidget *>(child)->isWindow())
            child->installEventFilter(this);
    } else if (event->type() == QEvent::Show) {
        // Shown off screen, then rejected as soon as the loop runs: it never reaches the screen.
        if (auto *dialog = qobject_cast<QDialog *>(watched)) {
            qCInfo(lcPopups) << "web popup: refused a dialog" << dialog->metaObject()->className();
            dialog->setAttribute(Qt::WA_DontShowOnScreen);
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
    }
    return QWebEnginePage::eventFilter(watched, event);
}

void TRVPopupWebEnginePage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    Q_UNUSED(securityOrigin)
    Q_UNUSED(msg)
    qCInfo(lcPopups) << "web popup: refused a script alert";
}

bool TRVPopupWebEnginePage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    Q_UNUSED(securityOrigin)
    Q_UNUSED(msg)
    // Also the question before leaving a page: refused, the page stays.
    qCInfo(lcPopups) << "web popup: refused a script confirmation";
    return false;
}

bool TRVPopupWebEnginePage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                                             const QString &defaultValue, QString *result)
{
    Q_UNUSED(securityOrigin)
    Q_UNUSED(msg)
    Q_UNUSED(defaultValue)
    Q_UNUSED(result)
    qCInfo(lcPopups) << "web popup: refused a script prompt";
    return false;
}

QStringList TRVPopupWebEnginePage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                               const QStringList &acceptedMimeTypes)
{
    Q_UNUSED(mode)
    Q_UNUSED(oldFiles)
    Q_UNUSED(acceptedMimeTypes)
    qCInfo(lcPopups) << "web popup: refused a file chooser";
    return {};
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
    if (isScheme(url, "http") || isScheme(url, "https")) {
        if (TRVAddressRule::isPrivateHost(url.host()) && !(privateNetwork && isContentFile(this->url()))) {
            qCInfo(lcPopups) << "web popup: refused navigation to the private host" << url.host();
            return false;
        }
        return true;
    }
    if (isContentFile(url))
        return true;
    if (isScheme(url, "about") && (url.path() == QLatin1String("blank") || url.path() == QLatin1String("srcdoc")))
        return true;
    qCInfo(lcPopups) << "web popup: refused navigation with scheme" << url.scheme();
    return false;
}
