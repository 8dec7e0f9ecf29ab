#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <QWebEngineUrlSchemeHandler>

/*!
 * The library's own URL scheme, from which a message page is served: the page gets an
 * origin of its own instead of file:, so that its reads across origins are those of any
 * web page, and the engine needs no exemption for local content.
 *
 * The scheme must be known to the engine before the engine starts: register() does that
 * once, the first time a popup is made (or the web module loads). Where the host started
 * the engine earlier, the scheme cannot be registered, and popups show their page from
 * its file as before.
 *
 * The handler serves one page, the bytes it was given, always as HTML and with the page's
 * content policy as its first markup; the documents of the page's frames and of what it
 * navigates to come from a TRVDocumentRelay under addresses of their own; every other
 * address of the scheme fails.
 */
class TRVDocumentRelay;

class TRVMessageScheme : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    //! The scheme's name.
    static QByteArray name();
    //! Registers the scheme unless it is; true when it is registered (now or before).
    static bool registerScheme();
    //! The page's address.
    static QUrl pageUrl();
    //! True for the page's address.
    static bool isPageUrl(const QUrl &url);
    //! The page file's bytes, read without following a link or blocking on a non-file, at most \a maxBytes.
    static QByteArray readPage(const QString &path, qint64 maxBytes, QString *error);

    //! What every document of the popup may reach: no WebSocket, no worker, no object, frames only through the relay.
    static QByteArray contentPolicy();
    /*!
     * The HTML document \a html with the content policy, and then \a head (markup for the head),
     * in front of its own markup: the parser takes the policy before any element of the
     * document's own, so none of its scripts runs without it.
     */
    static QByteArray withPolicy(const QByteArray &html, const QByteArray &head = QByteArray());

    TRVMessageScheme(const QByteArray &page, TRVDocumentRelay *relay, QObject *parent);
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    QByteArray page;
    TRVDocumentRelay *relay;
};
