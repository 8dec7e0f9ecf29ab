#include "TRVAddressRule.h"

#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

namespace {

struct Range
{
    const char *network;
    int prefix;
};

// 0/8 is "this network": on Linux and macOS a connection to 0.0.0.0 reaches the machine itself.
const Range kPrivateV4[] = {
        {"0.0.0.0", 8},      {"10.0.0.0", 8},    {"100.64.0.0", 10},  {"127.0.0.0", 8},
        {"169.254.0.0", 16}, {"172.16.0.0", 12}, {"192.168.0.0", 16}, {"255.255.255.255", 32},
};

const Range kPrivateV6[] = {
        {"::", 128},    // unspecified
        {"::1", 128},   // loopback
        {"fc00::", 7},  // unique local
        {"fe80::", 10}, // link-local
        {"fec0::", 10}, // the old site-local
};

// Suffixes that no public DNS answers (RFC 6761, 6762, 8375 and the names kept back for private use).
const char *const kPrivateSuffixes[] = {"localhost", "local", "localdomain", "internal", "intranet",
                                        "lan",       "home",  "corp",        "private",  "home.arpa"};

bool inRanges(const QHostAddress &address, const Range *ranges, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (address.isInSubnet(QHostAddress(QString::fromLatin1(ranges[i].network)), ranges[i].prefix))
            return true;
    }
    return false;
}

bool isPrivateV4(quint32 ip4)
{
    return inRanges(QHostAddress(ip4), kPrivateV4, sizeof(kPrivateV4) / sizeof(kPrivateV4[0]));
}

} // namespace

bool TRVAddressRule::isPrivateAddress(const QHostAddress &address)
{
    if (address.isNull())
        return false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return isPrivateV4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;

    if (inRanges(address, kPrivateV6, sizeof(kPrivateV6) / sizeof(kPrivateV6[0])))
        return true;
    // IPv4 inside IPv6: mapped (::ffff:a.b.c.d), compatible (::a.b.c.d) and NAT64 (64:ff9b::a.b.c.d)
    // all lead to the IPv4 address they carry.
    const Q_IPV6ADDR ip6 = address.toIPv6Address();
    const auto zeros = [&ip6](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (ip6[i] != 0)
                return false;
        }
        return true;
    };
    const quint32 embedded = (quint32(ip6[12]) << 24) | (quint32(ip6[13]) << 16) | (quint32(ip6[14]) << 8) | ip6[15];
    const bool mapped = zeros(0, 10) && ip6[10] == 0xff && ip6[11] == 0xff;
    const bool compatible = zeros(0, 12);
    const bool nat64 = ip6[0] == 0x00 && ip6[1] == 0x64 && ip6[2] == 0xff && ip6[3] == 0x9b && zeros(4, 12);
    return (mapped || compatible || nat64) && isPrivateV4(embedded);
}

bool TRVAddressRule::isPrivateHost(const QString &host)
{
    QString name = host.trimmed().toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    // No host at all cannot be told apart from the machine itself.
    if (name.isEmpty())
        return true;

    QHostAddress address;
    if (address.setAddress(name))
        return isPrivateAddress(address);

    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // A name of one label is looked up on the local network only.
    if (!name.contains(QLatin1Char('.')))
        return true;
    for (const char *suffix : kPrivateSuffixes) {
        const QLatin1String s(suffix);
        if (name == s || name.endsWith(QLatin1Char('.') + s))
            return true;
    }
    return false;
}

bool TRVAddressRule::isPrivateUrl(const QUrl &url)
{
    if (!isNetworkScheme(url.scheme()))
        return false;
    return isPrivateHost(url.host());
}

bool TRVAddressRule::isNetworkScheme(const QString &scheme)
{
    for (const char *network : {"http", "https", "ws", "wss", "ftp"}) {
        if (scheme.compare(QLatin1String(network), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
