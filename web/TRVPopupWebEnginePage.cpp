#include "TRVPopupWebEnginePage.h"

#include "TRVAddressRule.h"
#include "TRVDocumentRelay.h"
#include "TRVLogging.h"
#include "TRVMessageScheme.h"
#include "TRVNameCheck.h"

#include <QtCore/QEvent>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtNetwork/QAuthenticator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QWebEngineDownloadItem>
#include <QWebEngineQuotaRequest>
using TRVWebDownload = QWebEngineDownloadItem;
#else
// Qt 6 renamed the download and has no storage quota requests any more.
#include <QWebEngineDownloadRequest>
using TRVWebDownload = QWebEngineDownloadRequest;
#endif

namespace {

bool isScheme(const QUrl &url, const char *scheme)
{
    return url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0;
}

// How long, in all, one page's name lookups may hold the GUI thread.
const qint64 kLookupBudgetMs = 10000;

// The largest page served: what a download may bring.
const qint64 kMaxPageBytes = qint64(64) * 1024 * 1024;

// Off the record: no storage name, so cookies, cache and storage live in memory and die with it.
QWebEngineProfile *newOwnProfile()
{
    // Before the first profile starts the engine, which takes no scheme after that.
    TRVMessageScheme::registerScheme();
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
        switch (info.resourceType()) {
        // The content policy keeps workers, objects and WebSockets out of every document; here
        // they are refused again where the engine shows them, before anything is sent.
        case QWebEngineUrlRequestInfo::ResourceTypeWorker:
        case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
        case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
        case QWebEngineUrlRequestInfo::ResourceTypeObject:
        case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        case QWebEngineUrlRequestInfo::ResourceTypeWebSocket:
#endif
            qCInfo(lcPopups) << "web popup: blocked a request of type" << info.resourceType() << "to" << url.host();
            info.block(true);
            return;
        default:
            break;
        }
        if (TRVAddressRule::isNetworkScheme(url.scheme())) {
            if (!mayGo(info))
                return;
            if (isDocument(info)) {
                // A document of the web is fetched by the relay and reaches the engine only as HTML
                // with the page's policy in front: none that the engine loads itself.
                if (info.requestMethod() != QByteArrayLiteral("GET")) {
                    qCInfo(lcPopups) << "web popup: blocked a form sent to" << url.host();
                    info.block(true);
                    return;
                }
                const QUrl relayed =
                        page->relayUrl(url, info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame);
                if (relayed.isValid())
                    info.redirect(relayed);
                else
                    info.block(true);
            }
            return;
        }
        if (isScheme(url, "data") || isScheme(url, "blob") || page->isContentUrl(url) || TRVDocumentRelay::isRelayUrl(url))
            return;
        // Other local files, the application's resources and custom schemes.
        qCInfo(lcPopups) << "web popup: blocked a request with scheme" << url.scheme();
        info.block(true);
    }

private:
    static bool isDocument(const QWebEngineUrlRequestInfo &info)
    {
        return info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                || info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
    }

    // The address rules for a request to the network: false when the request is blocked.
    bool mayGo(QWebEngineUrlRequestInfo &info)
    {
        const QUrl url = info.requestUrl();
        if (mayReachPrivateNetwork(info))
            return true;
        if (TRVAddressRule::isPrivateHost(url.host())) {
            qCInfo(lcPopups) << "web popup: blocked a request to the private host" << url.host();
            info.block(true);
            return false;
        }
        // A public-looking name goes only where it resolves to public addresses now. The GUI thread waits
        // for the answer: a page that asks for many slow names may hold it so for a bounded time only.
        QString why;
        if (lookupWaited > kLookupBudgetMs) {
            why = QStringLiteral("the page's names took more than %1 ms to resolve").arg(kLookupBudgetMs);
        } else {
            QElapsedTimer waited;
            waited.start();
            TRVNameCheck::resolvesToPublic(url.host(), TRVNameCheck::defaultWait, &why);
            lookupWaited += waited.elapsed();
        }
        if (!why.isEmpty()) {
            qCInfo(lcPopups).noquote() << "web popup: blocked a request to" << url.host() << "-" << why;
            info.block(true);
            return false;
        }
        return true;
    }

    // Only the page that came from a private address, while it is shown: what it navigates to does not inherit it.
    bool mayReachPrivateNetwork(const QWebEngineUrlRequestInfo &info) const
    {
        if (!page->privateNetworkAllowed() || !page->isContentUrl(page->url()))
            return false;
        return info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                || page->isContentUrl(info.firstPartyUrl());
    }

    QPointer<TRVPopupWebEnginePage> page;
    qint64 lookupWaited = 0; //!< ms the GUI thread has waited for the resolver on this page's behalf
};

// A script's a.click() arrives as a link click (Qt 6 reports a script's location change so too):
// a link click is one that follows the user's button or key in the view within this time.
const qint64 kUserActionMs = 1000;

} // namespace

/*!
 * Notes when the user last pressed a mouse button or a key in one view: the events go to
 * the widget inside the view that renders the page, so the application's filter sees them.
 */
class TRVPopupWebEnginePage::UserInputWatch : public QObject
{
public:
    UserInputWatch(QWidget *view, QObject *parent)
        : QObject(parent)
        , view(view)
    {
        qApp->installEventFilter(this);
    }

    qint64 msSinceInput() const { return clock.isValid() ? clock.elapsed() : -1; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
            if (view && watched->isWidgetType() && (watched == view || view->isAncestorOf(static_cast<QWidget *>(watched))))
                clock.start();
            break;
        default:
            break;
        }
        return false;
    }

private:
    QPointer<QWidget> view;
    QElapsedTimer clock;
};

TRVPopupWebEnginePage::TRVPopupWebEnginePage(QObject *parent)
    : QWebEnginePage(newOwnProfile(), parent)
{
    // A page must go before its profile: behind the page among the parent's children,
    // the profile is deleted after it.
    QWebEngineProfile *own = profile();
    own->setParent(parent);
    own->setUrlRequestInterceptor(new ContentRequestFilter(this, own));
    connect(own, &QWebEngineProfile::downloadRequested, this, [](TRVWebDownload *download) {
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
    // The authenticator arrives with its realm set, and so not null: left as it is, it would answer
    // with an empty user and password. Made null again, it cancels the request.
    connect(this, &QWebEnginePage::authenticationRequired, this, [](const QUrl &, QAuthenticator *authenticator) {
        qCInfo(lcPopups) << "web popup: refused an authentication";
        *authenticator = QAuthenticator();
    });
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [](const QUrl &, QAuthenticator *authenticator, const QString &) {
                qCInfo(lcPopups) << "web popup: refused a proxy authentication";
                *authenticator = QAuthenticator();
            });
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    connect(this, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) {
        qCInfo(lcPopups) << "web popup: refused a storage quota";
        request.reject();
    });
#endif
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

void TRVPopupWebEnginePage::refused(const char *what)
{
    const QByteArray kind(what);
    if (saidRefused.contains(kind))
        return;
    saidRefused.append(kind);
    qCInfo(lcPopups) << "web popup: refused" << what;
}

void TRVPopupWebEnginePage::setContentFile(const QString &path)
{
    // Read once, here, and served from the library's scheme: the page's origin is not file:. Where
    // the host started the engine before the scheme could be registered, the engine still serves it,
    // under an opaque origin.
    QString error;
    const QByteArray bytes = TRVMessageScheme::readPage(QDir::cleanPath(path), kMaxPageBytes, &error);
    if (!error.isEmpty())
        qCInfo(lcPopups).noquote() << "web popup: cannot read the page" << path << "-" << error;
    if (pageServer) {
        profile()->removeUrlSchemeHandler(pageServer);
        delete pageServer;
    }
    if (!relay) {
        relay = new TRVDocumentRelay(this);
        relay->setUserAgent(profile()->httpUserAgent().toUtf8());
    }
    pageServer = new TRVMessageScheme(bytes, relay, this);
    profile()->installUrlSchemeHandler(TRVMessageScheme::name(), pageServer);
}

QUrl TRVPopupWebEnginePage::contentUrl() const
{
    return TRVMessageScheme::pageUrl();
}

QUrl TRVPopupWebEnginePage::relayUrl(const QUrl &document, bool frame)
{
    return relay ? relay->relayUrl(document, frame) : QUrl();
}

bool TRVPopupWebEnginePage::isContentUrl(const QUrl &url) const
{
    return pageServer && TRVMessageScheme::isPageUrl(url);
}

void TRVPopupWebEnginePage::setPrivateNetworkAllowed(bool allowed)
{
    privateNetwork = allowed;
}

void TRVPopupWebEnginePage::refuseDialogsOver(QWidget *view)
{
    if (!view)
        return;
    dialogView = view;
    view->installEventFilter(this);
    delete userInput;
    userInput = new UserInputWatch(view, this);
}

bool TRVPopupWebEnginePage::eventFilter(QObject *watched, QEvent *event)
{
    // The toolkit opens some dialogs itself, as children of the view (the colour chooser).
    // Each child is looked at when it is polished, before it is first shown: a dialog is kept
    // off the screen, anything else is left alone from then on.
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (watched == dialogView) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType())
                child->installEventFilter(this);
        }
        break;
    case QEvent::Polish:
        if (watched != dialogView) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow() && widget->windowType() == Qt::Dialog && !widget->isVisible())
                widget->setAttribute(Qt::WA_DontShowOnScreen);
            else
                widget->removeEventFilter(this);
        }
        break;
    case QEvent::Show:
        // Refused as soon as the loop runs, so that the page hears "cancelled".
        if (auto *dialog = qobject_cast<QDialog *>(watched)) {
            qCInfo(lcPopups) << "web popup: refused a dialog" << dialog->metaObject()->className();
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return QWebEnginePage::eventFilter(watched, event);
}

void TRVPopupWebEnginePage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    Q_UNUSED(securityOrigin)
    Q_UNUSED(msg)
    refused("a script alert");
}

bool TRVPopupWebEnginePage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    Q_UNUSED(securityOrigin)
    Q_UNUSED(msg)
    // Also the question before leaving a page: refused, the page stays.
    refused("a script confirmation");
    return false;
}

bool TRVPopupWebEnginePage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                                             const QString &defaultValue, QString *result)
{
    Q_UNUSED(securityOrigin)
    Q_UNUSED(msg)
    Q_UNUSED(defaultValue)
    Q_UNUSED(result)
    refused("a script prompt");
    return false;
}

QStringList TRVPopupWebEnginePage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                               const QStringList &acceptedMimeTypes)
{
    Q_UNUSED(mode)
    Q_UNUSED(oldFiles)
    Q_UNUSED(acceptedMimeTypes)
    refused("a file chooser");
    return {};
}

bool TRVPopupWebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(isMainFrame)
    const qint64 since = userInput ? userInput->msSinceInput() : -1;
    const bool userAction = since >= 0 && since < kUserActionMs;
    if (type == QWebEnginePage::NavigationTypeLinkClicked && userAction) {
        // The popup decides what a click opens; the view stays on its page.
        Q_EMIT linkClicked(url);
        return false;
    }
    // Script and form navigation stay inside the view, but only to the web or to the page itself.
    if (isScheme(url, "http") || isScheme(url, "https")) {
        if (TRVAddressRule::isPrivateHost(url.host()) && !(privateNetwork && isContentUrl(this->url()))) {
            qCInfo(lcPopups) << "web popup: refused navigation to the private host" << url.host();
            return false;
        }
        return true;
    }
    if (isContentUrl(url) || (relay && TRVDocumentRelay::isRelayUrl(url)))
        return true;
    if (isScheme(url, "about") && (url.path() == QLatin1String("blank") || url.path() == QLatin1String("srcdoc")))
        return true;
    qCInfo(lcPopups) << "web popup: refused navigation with scheme" << url.scheme();
    return false;
}
