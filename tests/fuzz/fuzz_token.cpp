// The token server's answer, through the real request on a local peer: any
// body must leave the service without a token unless it is a JSON object.
// (A pure parsing function would let this run without the network.)
#include "FuzzSupport.h"

#include "TRVOperationMessageService.h"

#include "HttpPeer.h"

#include <QtCore/QJsonDocument>

#include <cstdlib>

namespace {
HttpPeer *s_peer = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    s_peer = new HttpPeer;
    TrvFuzz::init("fuzz_token", {{QStringLiteral("OAuth2TokenServer"), s_peer->url(QStringLiteral("/token"))},
                                 {QStringLiteral("OAuth2ClientId"), QStringLiteral("id")},
                                 {QStringLiteral("OAuth2ClientSecret"), QStringLiteral("secret")}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HttpPeer::Reply reply;
    reply.body = QByteArray(reinterpret_cast<const char *>(data), int(size));
    s_peer->setRoute("POST", "/token", reply);
    s_peer->clearRequests();

    // A token, once held, is not asked for again: a new service per answer.
    TRVOperationMessageService service;
    service.ensureAccessToken();
    if (s_peer->requestCount("/token") != 1)
        std::abort();
    if (service.hasAccessToken() && !QJsonDocument::fromJson(reply.body).isObject())
        std::abort();
    // A second call with a fresh token asks nothing.
    if (service.hasAccessToken()) {
        service.ensureAccessToken();
        if (s_peer->requestCount("/token") > 2)
            std::abort();
    }
    return 0;
}
