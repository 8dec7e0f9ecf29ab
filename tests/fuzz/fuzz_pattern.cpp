// The pattern server's answer: any body gives either nothing or the content of
// a JSON object with code 200, under the three content keys only; read in
// pieces, no more than its bound is kept.
#include "FuzzSupport.h"

#include "TRVPrecisePush.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_pattern");
    return 0;
}

namespace {

void checkAnswer(const QByteArray &body)
{
    QString failure;
    const QHash<QString, QString> content = TRVPrecisePush::readPatternAnswer(body, &failure);
    if (content.isEmpty() == failure.isEmpty())
        std::abort(); // exactly one of content and a reason
    if (!content.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject() || doc.object().value(QStringLiteral("code")).toInt() != 200)
            std::abort();
    }
    static const QStringList known{QStringLiteral("value"), QStringLiteral("type"), QStringLiteral("desc")};
    for (auto it = content.cbegin(); it != content.cend(); ++it) {
        if (!known.contains(it.key()))
            std::abort();
    }
    bool number = false;
    if (content.contains(QStringLiteral("type")) && (content.value(QStringLiteral("type")).toInt(&number), !number))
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
