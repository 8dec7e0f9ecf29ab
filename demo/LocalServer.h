#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <functional>
#include <memory>

//! One request as a local server received it.
struct RecordedRequest
{
    QString server; //!< the name of the server that received it
    QByteArray method;
    QByteArray path;
    QByteArray query; //!< as sent, without "?"
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QDateTime time;
    int status = 0;  //!< the status the server answered with
    QString verdict; //!< what the server made of it, for the side panel

    QByteArray header(const QByteArray &name) const;
    //! The value of \a key in the raw query (no percent-decoding: the library sends none).
    QByteArray queryValue(const QByteArray &key) const;
};
Q_DECLARE_METATYPE(RecordedRequest)

/*!
 * A small HTTP server on 127.0.0.1 and a free port, on a thread of its own.
 * Routes are fixed before start(); the handlers then run on the server thread
 * and must only read data that no longer changes. Every request is recorded
 * and announced on the GUI thread.
 */
class LocalServer : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QString verdict;
    };
    using Handler = std::function<Reply(const RecordedRequest &)>;

    explicit LocalServer(const QString &name, QObject *parent = nullptr);
    ~LocalServer() override;

    QString name() const { return m_name; }
    void route(const QByteArray &method, const QByteArray &path, Handler handler);

    //! Binds to 127.0.0.1 on a free port, so that url() is known before the routes are made.
    bool bind();
    /*!
     * Instead of bind(): holds a free port of 127.0.0.1 with a socket that does not listen, so
     * that url() is known, every connection is refused and no other program can take the port.
     * start() then does nothing.
     */
    bool refuse();
    //! Starts answering (binding first if needed); false when no port could be bound.
    bool start();
    //! Stops answering and closes the port.
    void stop();
    bool isRunning() const;

    int port() const { return m_port; }
    QString url(const QString &path = QString()) const;

    QList<RecordedRequest> requests() const;

Q_SIGNALS:
    void requestReceived(const RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
    QString m_name;
    int m_port = 0;
};
