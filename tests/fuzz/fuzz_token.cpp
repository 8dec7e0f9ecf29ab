// The token server's answer: any body gives a token only when it is a JSON
// object whose token is fit for a header, and a lifetime that cannot overflow
// the renewal time.
#include "FuzzSupport.h"

#include "TRVPrecisePush.h"

#include <QtCore/QJsonDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_token");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    const TRVPrecisePush::TokenAnswer answer = TRVPrecisePush::readTokenAnswer(body);
    if (answer.token.isEmpty() == answer.failure.isEmpty())
        std::abort(); // exactly one of a token and a reason
    if (!answer.token.isEmpty()
        && (!QJsonDocument::fromJson(body).isObject() || !TRVPrecisePush::isUsableToken(answer.token)))
        std::abort();
    if (answer.lifetimeSeconds < 0 || answer.lifetimeSeconds > TRVPrecisePush::longestLifetimeSeconds)
        std::abort();
    return 0;
}
