// The token server's answer: any body gives a token only when it is a JSON
// object whose token is fit for a header, and a lifetime that cannot overflow
// the renewal time; read in pieces, no more than its bound is kept.
#include "FuzzSupport.h"

#include "TRVPrecisePush.h"

#include <QtCore/QJsonDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_token");
    return 0;
}

namespace {

void checkAnswer(const QByteArray &body)
{
    const TRVPrecisePush::TokenAnswer answer = TRVPrecisePush::readTokenAnswer(body);
    if (answer.token.isEmpty() == answer.failure.isEmpty())
        std::abort(); // exactly one of a token and a reason
    if (!answer.token.isEmpty()
        && (!QJsonDocument::fromJson(body).isObject() || !TRVPrecisePush::isUsableToken(answer.token)))
        std::abort();
    if (answer.lifetimeSeconds < 0 || answer.lifetimeSeconds > TRVPrecisePush::longestLifetimeSeconds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkAnswer(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    // The same bytes as an answer that arrives in pieces, through the bounded reader.
    bool complete = false;
    const QByteArray answer = TrvFuzz::readAnswerInPieces(data, size, &complete);
    if (complete)
        checkAnswer(answer);
    return 0;
}
