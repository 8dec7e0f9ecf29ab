#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>

/*!
 * A real HTTP server for tests, on 127.0.0.1 and a free port, running on its own
 * thread. It records every request and answers each route with a scripted reply:
 * the route's default, or queued one-shot replies first, in order.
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
        bool endless = false;         //!< send the body again and again, as fast as the client takes it, until it goes
    };

    HttpPeer();
    //! On the given port of 127.0.0.1, so that a test can take a server away and bring it back.
    explicit HttpPeer(int port);
    ~HttpPeer();
    HttpPeer(const HttpPeer &) = delete;
    HttpPeer &operator=(const HttpPeer &) = delete;

    int port() const;
    //! http://127.0.0.1:port + path
    QString url(const QString &path = QString()) const;

    //! The reply for every request of method and path that finds no queued reply.
    void setRoute(const QByteArray &method, const QByteArray &path, const Reply &reply);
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

    //! A port on 127.0.0.1 on which nothing listens (for refused connections).
    static int unusedPort();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
