#pragma once

#include <QtCore/QString>
#include <QtNetwork/QTcpSocket>

namespace TrvTest {

/*!
 * A port of 127.0.0.1 that refuses every connection while an instance lives. A socket
 * bound to it that does not listen holds it, so no other process can take it meanwhile
 * (a port merely found free and let go could be anyone's by the time a test uses it).
 */
class RefusedPort
{
public:
    RefusedPort();

    int port() const { return m_socket.localPort(); }
    //! http://127.0.0.1:port + path
    QString url(const QString &path = QString()) const;

private:
    QTcpSocket m_socket;
};

} // namespace TrvTest
