// The pattern server's answer, through the real request on a local peer: any
// body gives either nothing or the content of a JSON object with code 200.
// (A pure parsing function would let this run without the network.)
#include "FuzzSupport.h"

#include "TRVOperationMessageService.h"

#include "HttpPeer.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdlib>

namespace {
HttpPeer *s_peer = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    s_peer = new HttpPeer;
    TrvFuzz::init("fuzz_pattern", {{QStringLiteral("PrecisePushServer"), s_peer->url(QStringLiteral("/pattern"))}});
    TrvFuzz::service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HttpPeer::Reply reply;
    reply.body = QByteArray(reinterpret_cast<const char *>(data), int(size));
    s_peer->setRoute("GET", "/pattern", reply);

    const QHash<QString, QString> content =
            TrvFuzz::service()->fetchPatternContent(QStringLiteral("p&1"), QStringLiteral("1"), QStringLiteral("d"));
    if (!content.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
        if (!doc.isObject() || doc.object().value(QStringLiteral("code")).toInt() != 200)
            std::abort();
    }
    for (auto it = content.cbegin(); it != content.cend(); ++it) {
        static const QStringList known{QStringLiteral("value"), QStringLiteral("type"), QStringLiteral("desc"),
                                       QStringLiteral("patternID"), QStringLiteral("patternVersion"),
                                       QStringLiteral("deviceId")};
        if (!known.contains(it.key()))
            std::abort();
    }
    return 0;
}
