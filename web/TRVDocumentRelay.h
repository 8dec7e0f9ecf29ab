#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

QT_BEGIN_NAMESPACE
class QNetworkAccessManager;
QT_END_NAMESPACE
class QWebEngineUrlRequestJob;

/*!
 * Serves the web documents of one popup's page, its frames and what the page navigates to,
 * from the library's own scheme instead of letting the engine load them.
 *
 * The engine runs a library script in a new document only some time after the document has
 * started, so a policy placed by script comes too late for a document that is quick enough,
 * and a document that is not HTML (an SVG or XML frame) has no head to hold one. A relayed
 * document is fetched here, refused unless it is HTML, and handed to the engine with the
 * page's content policy as its first markup, so that the policy holds before any of its
 * scripts can run. The page's request filter has judged the address before it comes here
 * (relayUrl()); each redirect goes back to the engine, and so through the filter again.
 *
 * A relayed document has an origin of its own (trv-message://doc-...), not its server's; its
 * relative addresses still lead to its server.
 */
class TRVDocumentRelay : public QObject
{
    Q_OBJECT

public:
    explicit TRVDocumentRelay(QObject *parent);

    //! The address, of the library's scheme, from which the document at \a original is served, in a frame when \a frame.
    QUrl relayUrl(const QUrl &original, bool frame);
    //! True for an address relayUrl() can have made.
    static bool isRelayUrl(const QUrl &url);

    void setUserAgent(const QByteArray &agent) { userAgent = agent; }

    //! Fetches the document of \a job's address and answers the job: an HTML page with the policy, or a failure.
    void serve(QWebEngineUrlRequestJob *job);

    //! The largest document relayed.
    static const qint64 maxDocumentBytes = qint64(16) * 1024 * 1024;
    //! How many documents are fetched at once; the page's further ones fail meanwhile.
    static const int maxFetches = 16;

private:
    struct Document
    {
        QUrl url;
        bool frame = false;
    };

    QNetworkAccessManager *network = nullptr; //!< made at the first document
    QHash<QString, Document> originals;       //!< relay host -> the document's own address
    QStringList hosts;                        //!< the relay hosts, oldest first
    QByteArray userAgent;
    int fetching = 0;
};
