#pragma once

#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QHostAddress;
class QUrl;
QT_END_NAMESPACE

/*!
 * Which addresses belong to the machine or its private network, so that a message
 * page from elsewhere cannot reach them.
 *
 * The rule reads the address as written: literal IPv4 and IPv6 addresses in the
 * loopback, private, shared, link-local and unspecified ranges (IPv4 also inside
 * mapped, compatible and NAT64 IPv6 forms), and names that only a private network
 * can answer: "localhost" and its subdomains, names of one label, and names under
 * the suffixes reserved for private use. A public name that resolves to a private
 * address is not seen here.
 */
class TRVAddressRule
{
public:
    //! True for an address of this machine or of a private or link-local network.
    static bool isPrivateAddress(const QHostAddress &address);
    //! True for a host (as in QUrl::host()) that names such an address or a private name.
    static bool isPrivateHost(const QString &host);
    //! True when a request to \a url goes to a private host; only network schemes can.
    static bool isPrivateUrl(const QUrl &url);
    //! True for the schemes whose requests go to a host over the network.
    static bool isNetworkScheme(const QString &scheme);
};
