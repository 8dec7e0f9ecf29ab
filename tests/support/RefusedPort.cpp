#include "RefusedPort.h"

#include <QtNetwork/QHostAddress>

namespace TrvTest {

RefusedPort::RefusedPort()
{
    // Not shared: no other socket may bind the port, whatever options it asks for.
    if (!m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
        qFatal("RefusedPort: cannot bind a port of 127.0.0.1: %s", qPrintable(m_socket.errorString()));
}

QString RefusedPort::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

} // namespace TrvTest
