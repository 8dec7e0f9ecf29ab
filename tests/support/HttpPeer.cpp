/*
 * Runs an httplib server on the loopback address in a thread of its own, so that tests can talk to
 * a real HTTP or HTTPS peer. Each request is recorded and then answered with a queued reply, else
 * the route's reply, else a 404. Handlers run on the server's threads while the test calls in from
 * its own, so the recorded requests, replies, stream counters and stopping flag share one mutex.
 * The peer can go away and come back on the same port: halt ends the server, listen builds a new
 * one, and a reserved socket can hold the number in between. After stop it stays away.
 */
#include "HttpPeer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// A socket bound to the port without listening: it keeps the port while the server is away.
// httplib binds its own socket with SO_REUSEPORT, so both can hold the port; connections go to
// the listening one, or are refused while there is none.
int reservePort(int port)
{
#if !defined(_WIN32) && defined(SO_REUSEPORT)
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The option has to be set before bind, since the server already holds this port when the
    // constructors call here.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    Q_UNUSED(port)
    return -1;
#endif
}

void releasePort(int fd)
{
#ifndef _WIN32
    // A negative value means that no port was reserved.
    if (fd >= 0)
        ::close(fd);
#else
    Q_UNUSED(fd)
#endif
}

} // namespace

struct HttpPeer::Private
{
    std::unique_ptr<httplib::Server> server;
    //! With TLS: the certificate and key files the server reads when it starts listening.
    std::unique_ptr<QTemporaryDir> tlsFiles;
    std::thread thread;
    // 0 before the first bind and -1 if that fails. Once bound, the number is kept through stops,
    // so the URL stays the same.
    int port = 0;
    int reserved = -1;
    bool ended = false; //!< stop() was called: the peer does not come back
    bool keepAlive = true;

    // Guards the members below it. It is not recursive, so code that holds it must not call
    // sleepFor.
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::pair<QByteArray, QByteArray>, Reply> routes;
    // Replies used up one by one, ahead of the route for the same method and path.
    std::map<std::pair<QByteArray, QByteArray>, std::deque<Reply>> queued;
    QList<Request> log;
    std::map<QByteArray, qint64> streamed;
    std::map<QByteArray, int> streamsEnded;

    // Takes no lock itself: handle calls it with the mutex held. With a 500 queued and a route
    // answering 200, the first request gets 500 and the next ones 200.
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
        // The wait gives the mutex up, so other requests are handled meanwhile. If the peer is
        // already stopping, it returns true at once.
        std::unique_lock<std::mutex> lock(mutex);
        return stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    // A fresh server on the port (0: any free one); false when it cannot bind.
    bool listen(int onPort)
    {
        // Destroys the previous server, so that server's thread must have been joined by halt
        // before.
        server.reset(newServer());
        if (!server) {
            // A port bound earlier is kept, so that resumeListening can try again; a first failure
            // gives -1.
            port = port > 0 ? port : -1;
            return false;
        }
        const auto handler = [this](const httplib::Request &req, httplib::Response &res) {
            handle(req, res);
        };
        server->Get(".*", handler);
        server->Post(".*", handler);
        server->Put(".*", handler);
        server->Delete(".*", handler);
        // A count of 1 closes the connection after one request, which turns keep-alive off.
        server->set_keep_alive_max_count(keepAlive ? 100 : 1);
        const int bound = onPort > 0 ? (server->bind_to_port("127.0.0.1", onPort) ? onPort : -1)
                                     : server->bind_to_any_port("127.0.0.1");
        if (bound <= 0) {
            port = port > 0 ? port : -1;
            return false;
        }
        port = bound;
        {
            // Cleared before the thread starts, or handlers of the new server would see the last
            // stop and give up at once.
            std::lock_guard<std::mutex> lock(mutex);
            stopping = false;
        }
        // The thread gets the plain pointer and so does not touch the unique_ptr. halt joins the
        // thread before the server is replaced or destroyed. Assigning to a thread still joinable
        // would end the program.
        httplib::Server *running = server.get();
        thread = std::thread([running] { running->listen_after_bind(); });
        // Returns once the server runs, so that a caller can connect at once and later
        // is_running() checks hold.
        while (!server->is_running())
            QThread::msleep(1);
        return true;
    }

    // The caller owns the result. It is null when TLS is asked for but httplib was built without
    // OpenSSL or does not accept the certificate and key.
    httplib::Server *newServer() const
    {
        if (!tlsFiles)
            return new httplib::Server;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        const QByteArray certificate =
                QDir::toNativeSeparators(tlsFiles->filePath(QStringLiteral("cert.pem"))).toLocal8Bit();
        const QByteArray key = QDir::toNativeSeparators(tlsFiles->filePath(QStringLiteral("key.pem"))).toLocal8Bit();
        auto *tls = new httplib::SSLServer(certificate.constData(), key.constData());
        if (tls->is_valid())
            return tls;
        delete tls;
#endif
        return nullptr;
    }

    // Ends delays, stalls and endless answers, closes the listening socket and waits for the thread.
    void halt()
    {
        {
            // The flag changes under the mutex so that a handler about to wait cannot miss the
            // notification. The lock ends before the join, because handlers need the mutex to
            // finish.
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        stopped.notify_all();
        if (server)
            server->stop();
        // Handlers use this object, so it must outlive the thread. A second halt finds nothing to
        // join.
        if (thread.joinable())
            thread.join();
    }

    void handle(const httplib::Request &req, httplib::Response &res)
    {
        Request recorded;
        recorded.method = QByteArray::fromStdString(req.method);
        // httplib's path leaves out the query, so "/read?a=1" is matched as "/read". The query is
        // cut from the target below, still percent-encoded.
        recorded.path = QByteArray::fromStdString(req.path);
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            recorded.rawQuery = QByteArray::fromStdString(req.target.substr(q + 1));
        recorded.body = QByteArray::fromStdString(req.body);
        for (const auto &h : req.headers)
            recorded.headers.append({QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second)});

        Reply reply;
        {
            // Recording and choosing the reply share one lock, so queued replies go out in the
            // order of the log. The request is logged before any delay, so a test can see it while
            // its answer is held back.
            std::lock_guard<std::mutex> lock(mutex);
            log.append(recorded);
            reply = takeReply(recorded.method, recorded.path);
        }
        // A stop during the delay ends it early, with 503 in place of the reply.
        if (reply.delayMs > 0 && sleepFor(reply.delayMs)) {
            res.status = 503;
            return;
        }
        res.status = reply.status;
        for (const auto &h : reply.headers)
            res.set_header(h.first.toStdString(), h.second.toStdString());
        // Goes before stall when a reply has both set.
        if (!reply.endless.isEmpty()) {
            // Copies for the provider, which httplib calls after this method has returned and
            // reply is gone.
            const std::string head = reply.body.toStdString();
            const std::string again = reply.endless.toStdString();
            const int every = reply.endlessEveryMs;
            const QByteArray path = recorded.path;
            res.set_chunked_content_provider(
                    reply.contentType.toStdString(),
                    [this, head, again, every, path](size_t offset, httplib::DataSink &sink) {
                        // Offset 0 marks the first call, so the head is sent once. Returning false
                        // ends the answer.
                        if (offset == 0 && !head.empty() && !sink.write(head.data(), head.size()))
                            return false;
                        if (every > 0 && sleepFor(every))
                            return false;
                        if (!sink.write(again.data(), again.size()))
                            return false;
                        // Locked only now because sleepFor takes the same mutex. The head is not
                        // counted: after a head of 10 bytes and three repeats of 1024, the sum is
                        // 3072.
                        std::lock_guard<std::mutex> lock(mutex);
                        streamed[path] += qint64(again.size());
                        return !stopping;
                    },
                    [this, path](bool) {
                        // Called when httplib lets go of the answer, whether the client left or
                        // the peer stopped.
                        std::lock_guard<std::mutex> lock(mutex);
                        ++streamsEnded[path];
                    });
            return;
        }
        if (reply.stall) {
            const std::string head = reply.body.toStdString();
            // Announces stallLength bytes but sends just the body, so a client that was promised
            // more keeps waiting.
            res.set_content_provider(size_t(reply.stallLength), reply.contentType.toStdString(),
                                     [this, head](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset == 0 && !head.empty())
                                             sink.write(head.data(), head.size());
                                         // Never completes: the client must give up by itself.
                                         sleepFor(200);
                                         // Reached about every 200 ms, or sooner on a stop; false
                                         // then lets the server thread end.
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
    // The first match wins. A missing header gives a null array; hasHeader tells it from one sent
    // empty.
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
    : d(new Private)
{
    // On failure port() is -1 and nothing is reserved.
    if (!d->listen(0))
        return;
    d->reserved = reservePort(d->port);
}

HttpPeer::HttpPeer(TrvTest::TlsCertificate certificate)
    : d(new Private)
{
    // Stays -1 if the certificate files cannot be written.
    d->port = -1;
    d->tlsFiles.reset(new QTemporaryDir);
    // The file is closed when the lambda returns, so its bytes are on disk before the server reads
    // them.
    const auto write = [this](const QString &name, const QByteArray &pem) {
        QFile file(d->tlsFiles->filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(pem) == pem.size();
    };
    if (!d->tlsFiles->isValid() || !write(QStringLiteral("cert.pem"), TrvTest::certificatePem(certificate))
        || !write(QStringLiteral("key.pem"), TrvTest::privateKeyPem(certificate))) {
        return;
    }
    d->port = 0;
    if (!d->listen(0))
        return;
    d->reserved = reservePort(d->port);
}

HttpPeer::~HttpPeer()
{
    // The server's thread has to end before d is destroyed, since its handlers use it.
    stop();
    releasePort(d->reserved);
}

int HttpPeer::port() const
{
    return d->port;
}

QString HttpPeer::url(const QString &path) const
{
    const QString scheme = d->tlsFiles ? QStringLiteral("https") : QStringLiteral("http");
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(d->port).arg(path);
}

void HttpPeer::setRoute(const QByteArray &method, const QByteArray &path, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes[{method, path}] = reply;
}

void HttpPeer::acceptReceipts()
{
    Reply ok;
    ok.body = "{\"code\":0}";
    setRoute("POST", "/read", ok);
}

void HttpPeer::enqueue(const QByteArray &method, const QByteArray &path, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queued[{method, path}].push_back(reply);
}

QList<HttpPeer::Request> HttpPeer::requests() const
{
    // The caller gets a copy, which requests arriving later do not change.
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
    // A null path counts requests to any path; an empty one that is not null is compared like
    // other paths.
    return path.isNull() ? requests().size() : requests(path).size();
}

void HttpPeer::clearRequests()
{
    // Queued replies, routes and stream counters stay as they are.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->log.clear();
}

qint64 HttpPeer::bytesStreamed(const QByteArray &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Looked up with find, because operator[] would add an entry for a path not streamed yet.
    const auto it = d->streamed.find(path);
    return it == d->streamed.end() ? 0 : it->second;
}

int HttpPeer::streamsEnded(const QByteArray &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->streamsEnded.find(path);
    return it == d->streamsEnded.end() ? 0 : it->second;
}

bool HttpPeer::waitForRequests(const QByteArray &path, int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // Counts what is in the log, including requests from before the call, and is content with more
    // than count. Events are processed between looks because a client living in this thread could
    // not send otherwise.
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
    // Set for good, so resumeListening does nothing afterwards.
    d->ended = true;
    d->halt();
}

void HttpPeer::stopListening()
{
    d->halt();
}

void HttpPeer::setKeepAlive(bool on)
{
    // Read when a server is built, so a running one is restarted on its port, which ends its open
    // answers. If none is running, the value applies at the next resume.
    d->keepAlive = on;
    if (d->server && d->server->is_running()) {
        d->halt();
        resumeListening();
    }
}

void HttpPeer::resumeListening()
{
    // Does nothing after stop, without a port from an earlier bind, or while the server still
    // runs.
    if (d->ended || d->port <= 0 || (d->server && d->server->is_running()))
        return;
    d->listen(d->port);
}
