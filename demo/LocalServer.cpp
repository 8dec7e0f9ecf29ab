/*
 * Wraps an httplib server so that one dispatcher answers GET, POST and PUT on every path. It
 * copies the request, looks up a handler by exact method and path, records the outcome, fills the
 * response and posts a signal to the object's own thread. The log is shared between threads and
 * guarded by the mutex; the routes are read without it, which is why they have to be complete
 * before start().
 */
#include "LocalServer.h"

#include <QtCore/QMap>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <httplib.h>

#include <mutex>
#include <thread>

struct LocalServer::Private
{
    httplib::Server server;
    std::thread thread;
    QMap<QPair<QByteArray, QByteArray>, Handler> routes;
    mutable std::mutex mutex;
    QList<RecordedRequest> log;
    bool running = false;
    std::unique_ptr<QTcpSocket> holder; //!< the port of a server that refuses
};

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // The first match wins, and the comparison ignores case because HTTP header names do.
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

QByteArray RecordedRequest::queryValue(const QByteArray &key) const
{
    for (const QByteArray &pair : query.split('&')) {
        const int eq = pair.indexOf('=');
        // Only the first "=" separates, so "a=b=c" gives "b=c" for "a". A key without "=" yields
        // the same empty result as a missing one.
        if (eq > 0 && pair.left(eq) == key)
            return pair.mid(eq + 1);
    }
    return QByteArray();
}

LocalServer::LocalServer(const QString &name, QObject *parent)
    : QObject(parent)
    , d(new Private)
    , m_name(name)
{
    qRegisterMetaType<RecordedRequest>();
    const auto dispatch = [this](const httplib::Request &req, httplib::Response &res) {
        RecordedRequest recorded;
        recorded.server = m_name;
        recorded.method = QByteArray::fromStdString(req.method);
        recorded.path = QByteArray::fromStdString(req.path);
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            recorded.query = QByteArray::fromStdString(req.target.substr(q + 1));
        recorded.body = QByteArray::fromStdString(req.body);
        for (const auto &h : req.headers)
            recorded.headers.append({QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second)});
        recorded.time = QDateTime::currentDateTime();

        Reply reply;
        const auto route = d->routes.constFind({recorded.method, recorded.path});
        if (route != d->routes.constEnd()) {
            reply = (*route)(recorded);
        } else {
            reply.status = 404;
            reply.body = "{\"code\":404,\"msg\":\"no such route\"}";
            reply.verdict = QStringLiteral("no such route");
        }
        recorded.status = reply.status;
        recorded.verdict = reply.verdict;
        {
            // Recorded before the response is sent, so a client that has its answer can already
            // find the request in requests().
            std::lock_guard<std::mutex> lock(d->mutex);
            d->log.append(recorded);
        }
        res.status = reply.status;
        res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
        QMetaObject::invokeMethod(
                this, [this, recorded] { Q_EMIT requestReceived(recorded); }, Qt::QueuedConnection);
    };
    d->server.Get(".*", dispatch);
    d->server.Post(".*", dispatch);
    d->server.Put(".*", dispatch);
    d->server.set_keep_alive_max_count(100);
}

LocalServer::~LocalServer()
{
    stop();
}

void LocalServer::route(const QByteArray &method, const QByteArray &path, Handler handler)
{
    d->routes.insert({method, path}, std::move(handler));
}

bool LocalServer::bind()
{
    // A port is taken only once, so start() can call this after an earlier bind() without changing
    // url().
    if (m_port > 0)
        return true;
    // Loopback only: nothing outside this machine can reach the demo's servers.
    m_port = d->server.bind_to_any_port("127.0.0.1");
    return m_port > 0;
}

bool LocalServer::refuse()
{
    if (m_port > 0)
        return false;
    d->holder.reset(new QTcpSocket);
    // Not shared: no other socket may bind the port, whatever options it asks for.
    if (!d->holder->bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
        return false;
    m_port = d->holder->localPort();
    return true;
}

bool LocalServer::start()
{
    // A refusing server reports success here but never listens, so isRunning() stays false for it.
    if (d->running || d->holder)
        return true;
    if (!bind())
        return false;
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    // Listening begins on the new thread; waiting here lets the caller connect as soon as start()
    // returns.
    while (!d->server.is_running())
        QThread::msleep(1);
    d->running = true;
    return true;
}

void LocalServer::stop()
{
    // A server that was never started has no thread to join. Otherwise stop() makes
    // listen_after_bind() return, and the join must come before the std::thread member is
    // destroyed, since destroying a joinable thread ends the program.
    if (d->thread.joinable()) {
        d->server.stop();
        d->thread.join();
    }
    d->running = false;
}

bool LocalServer::isRunning() const
{
    return d->running;
}

QString LocalServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<RecordedRequest> LocalServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->log;
}
