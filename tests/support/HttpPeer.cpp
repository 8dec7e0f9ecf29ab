#include "HttpPeer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtNetwork/QTcpServer>

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

struct HttpPeer::Private
{
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::pair<QByteArray, QByteArray>, Reply> routes;
    std::map<std::pair<QByteArray, QByteArray>, std::deque<Reply>> queued;
    QList<Request> log;
    std::map<QByteArray, qint64> streamed;
    std::map<QByteArray, int> ended;

    Reply takeReply(const QByteArray &method, const QByteArray &path)
    {
        const auto key = std::make_pair(method, path);
        auto q = queued.find(key);
        if (q != queued.end() && !q->second.empty()) {
            Reply r = q->second.front();
            q->second.pop_front();
            return r;
        }
        auto r = routes.find(key);
        if (r != routes.end())
            return r->second;
        Reply notFound;
        notFound.status = 404;
        notFound.body = "not found";
        notFound.contentType = "text/plain";
        return notFound;
    }

    // Waits up to ms, or until the peer stops; answers whether it is stopping.
    bool sleepFor(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    void handle(const httplib::Request &req, httplib::Response &res)
    {
        Request recorded;
        recorded.method = QByteArray::fromStdString(req.method);
        recorded.path = QByteArray::fromStdString(req.path);
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            recorded.rawQuery = QByteArray::fromStdString(req.target.substr(q + 1));
        recorded.body = QByteArray::fromStdString(req.body);
        for (const auto &h : req.headers)
            recorded.headers.append({QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second)});

        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.append(recorded);
            reply = takeReply(recorded.method, recorded.path);
        }
        if (reply.delayMs > 0 && sleepFor(reply.delayMs)) {
            res.status = 503;
            return;
        }
        res.status = reply.status;
        for (const auto &h : reply.headers)
            res.set_header(h.first.toStdString(), h.second.toStdString());
        if (reply.endless) {
            const std::string piece = reply.body.isEmpty() ? std::string(16 * 1024, ' ') : reply.body.toStdString();
            const QByteArray path = recorded.path;
            res.set_chunked_content_provider(
                    reply.contentType.toStdString(),
                    [this, piece, path](size_t, httplib::DataSink &sink) {
                        {
                            std::lock_guard<std::mutex> lock(mutex);
                            if (stopping)
                                return false;
                        }
                        if (!sink.write(piece.data(), piece.size()))
                            return false;
                        std::lock_guard<std::mutex> lock(mutex);
                        streamed[path] += qint64(piece.size());
                        return true;
                    },
                    [this, path](bool) {
                        std::lock_guard<std::mutex> lock(mutex);
                        ++ended[path];
                    });
            return;
        }
        if (reply.stall) {
            const std::string head = reply.body.toStdString();
            res.set_content_provider(size_t(reply.stallLength), reply.contentType.toStdString(),
                                     [this, head](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset == 0 && !head.empty())
                                             sink.write(head.data(), head.size());
                                         // Never completes: the client must give up by itself.
                                         sleepFor(200);
                                         std::lock_guard<std::mutex> lock(mutex);
                                         return !stopping;
                                     });
            return;
        }
        res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
    }
};

QByteArray HttpPeer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool HttpPeer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpPeer::HttpPeer()
    : HttpPeer(0)
{
}

HttpPeer::HttpPeer(int port)
    : d(new Private)
{
    const auto handler = [this](const httplib::Request &req, httplib::Response &res) {
        d->handle(req, res);
    };
    d->server.Get(".*", handler);
    d->server.Post(".*", handler);
    d->server.Put(".*", handler);
    d->server.Delete(".*", handler);
    d->server.set_keep_alive_max_count(100);
    if (port > 0)
        d->port = d->server.bind_to_port("127.0.0.1", port) ? port : -1;
    else
        d->port = d->server.bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        return;
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    while (!d->server.is_running())
        QThread::msleep(1);
}

HttpPeer::~HttpPeer()
{
    stop();
}

int HttpPeer::port() const
{
    return d->port;
}

QString HttpPeer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(d->port).arg(path);
}

void HttpPeer::setRoute(const QByteArray &method, const QByteArray &path, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes[{method, path}] = reply;
}

void HttpPeer::enqueue(const QByteArray &method, const QByteArray &path, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queued[{method, path}].push_back(reply);
}

QList<HttpPeer::Request> HttpPeer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->log;
}

QList<HttpPeer::Request> HttpPeer::requests(const QByteArray &path) const
{
    QList<Request> result;
    for (const Request &r : requests()) {
        if (r.path == path)
            result.append(r);
    }
    return result;
}

int HttpPeer::requestCount(const QByteArray &path) const
{
    return path.isNull() ? requests().size() : requests(path).size();
}

void HttpPeer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->log.clear();
}

qint64 HttpPeer::bytesStreamed(const QByteArray &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->streamed.find(path);
    return it == d->streamed.end() ? 0 : it->second;
}

int HttpPeer::streamsEnded(const QByteArray &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->ended.find(path);
    return it == d->ended.end() ? 0 : it->second;
}

bool HttpPeer::waitForRequests(const QByteArray &path, int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (requestCount(path) < count) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

void HttpPeer::stop()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->stopping)
            return;
        d->stopping = true;
    }
    d->stopped.notify_all();
    d->server.stop();
    if (d->thread.joinable())
        d->thread.join();
}

int HttpPeer::unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}
