#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include "TestTls.h"

#include <memory>

/*!
 * A real HTTP server for tests, on 127.0.0.1 and a port of its own (bound to port 0),
 * running on its own thread. It records every request and answers each route with a
 * scripted reply: the route's default, or queued one-shot replies first, in order.
 * Given a certificate it speaks https with it (TestTls.h); port() is -1 when it cannot.
 */
class HttpPeer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray rawQuery; //!< the query as sent, without "?"
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;

        //! The first header of that name (case-insensitive), or a null array.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;              //!< wait this long before answering
        bool stall = false;           //!< send the headers and part of the body, then never finish
        qint64 stallLength = 1 << 20; //!< with stall: the Content-Length announced
        //! Sent after the body again and again, chunked, until the client goes or the peer stops.
        QByteArray endless;
        int endlessEveryMs = 0; //!< pause before each repetition of \a endless
    };

    HttpPeer();
    explicit HttpPeer(TrvTest::TlsCertificate certificate);
    ~HttpPeer();
    HttpPeer(const HttpPeer &) = delete;
    HttpPeer &operator=(const HttpPeer &) = delete;

    int port() const;
    //! http://127.0.0.1:port + path, or https:// for a peer with a certificate
    QString url(const QString &path = QString()) const;

    //! The reply for every request of method and path that finds no queued reply.
    void setRoute(const QByteArray &method, const QByteArray &path, const Reply &reply);
    //! The message server's receipt route: every POST /read answers {"code":0}.
    void acceptReceipts();
    //! A one-shot reply, used before the route's default, in the order queued.
    void enqueue(const QByteArray &method, const QByteArray &path, const Reply &reply);

    QList<Request> requests() const;
    QList<Request> requests(const QByteArray &path) const;
    int requestCount(const QByteArray &path = QByteArray()) const;
    void clearRequests();

    //! Bytes that endless replies to \a path have sent, and how many of them have ended (the client went).
    qint64 bytesStreamed(const QByteArray &path) const;
    int streamsEnded(const QByteArray &path) const;

    //! Runs the Qt event loop until \a count requests to \a path arrived or the time is up.
    bool waitForRequests(const QByteArray &path, int count, int timeoutMs = 5000) const;

    //! Stops answering and closes the port; pending delays and stalls end at once.
    void stop();

    /*!
     * The server goes away: connections are refused, pending delays and stalls end at once.
     * The port stays this peer's (a bound socket that does not listen holds it), so that
     * resumeListening() comes back on the same address and nothing else can take it meanwhile.
     */
    void stopListening();
    //! The server is back on its port, with its routes, queued replies and recorded requests.
    void resumeListening();

    /*!
     * Whether a connection stays open for the client's next request (the default, as servers do).
     * Off, each connection closes after its answer: stopListening() then finds no idle connection,
     * which the server otherwise keeps up to its keep-alive time (5 s) before it can go. Takes effect
     * at once (a running server is started again on its port).
     */
    void setKeepAlive(bool on);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
