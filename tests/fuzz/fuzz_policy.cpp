// Policy JSON through parsePolicies: any document, parsed twice in one load
// (the same describe twice), must give sane records.
#include "FuzzSupport.h"

#include "TRVOperationMessageService.h"

#include <QtCore/QJsonDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_policy");
    TrvFuzz::service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    TRVOperationMessageService *service = TrvFuzz::service();
    service->parsePolicies({doc, doc});

    const QList<OperationMessage> &records = service->loadedMessages();
    if (records.size() > 2)
        std::abort();
    for (const OperationMessage &m : records) {
        // "1001" policies never become records.
        if (m.fncode == QLatin1String("1001"))
            std::abort();
        // A file name is the last piece of its address: never a path.
        if (m.window.urlFileName.contains(QLatin1Char('/')) || m.window.imageFileName.contains(QLatin1Char('/')))
            std::abort();
        if (m.pushType != OperationMessage::Broadcast && m.pushType != OperationMessage::LoginUser
            && m.pushType != OperationMessage::Specify)
            std::abort();
    }
    return 0;
}
