#pragma once

#include "LocalServer.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>

/*!
 * The servers the library talks to, all on 127.0.0.1: the message server
 * (read receipts), the file host (message pictures and pages), the OAuth2
 * token server, the pattern server and the push log server. Each one checks
 * what it receives the way the real one would and records it.
 *
 * The credentials are made up afresh for every run and written only into the
 * demo's configuration file.
 */
class DemoServers : public QObject
{
    Q_OBJECT

public:
    //! The names accepted by --drop-server.
    static QStringList serverNames();

    explicit DemoServers(QObject *parent = nullptr);
    ~DemoServers() override;

    //! Starts every server except \a dropped (a name of serverNames()); false if one failed to bind.
    bool start(const QStringList &dropped);

    LocalServer *messageServer() const { return m_message; }
    LocalServer *fileHost() const { return m_files; }
    LocalServer *tokenServer() const { return m_token; }
    LocalServer *patternServer() const { return m_pattern; }
    LocalServer *pushLogServer() const { return m_pushLog; }
    QList<LocalServer *> all() const;

    QString clientId() const { return m_clientId; }
    QString clientSecret() const { return m_clientSecret; }
    QString readAuthCode() const { return m_authCode; }

    //! The file host's address of a served file.
    QString fileUrl(const QString &fileName) const;
    QStringList servedFiles() const { return m_fileNames; }

    //! What the pattern server offers for the demo's push.
    static QString patternValue() { return QStringLiteral("PriceReviewForm"); }
    static QString patternDesc();

Q_SIGNALS:
    void requestReceived(const RecordedRequest &request);

private:
    void addRoutes();
    bool bearerOk(const RecordedRequest &request) const;

    LocalServer *m_message;
    LocalServer *m_files;
    LocalServer *m_token;
    LocalServer *m_pattern;
    LocalServer *m_pushLog;
    QString m_clientId;
    QString m_clientSecret;
    QString m_authCode;
    QString m_accessToken;
    QStringList m_fileNames;
};
