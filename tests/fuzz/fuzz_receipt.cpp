// The message server's answer to a read receipt: any bytes are logged as one
// entry and change nothing else.
#include "FuzzSupport.h"

#include "TRVOperationMessageService.h"

#include <QtCore/QFile>

#include <cstdlib>

namespace {
QString logPath()
{
    return TrvFuzz::service()->sharedFolder() + QStringLiteral("messageLog.txt");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_receipt", {{QStringLiteral("LogEnable"), QStringLiteral("1")}});
    TrvFuzz::service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TRVOperationMessageService *service = TrvFuzz::service();
    // The log is opened for appending, so cutting it here keeps it small without disturbing the service.
    QFile::resize(logPath(), 0);
    const int before = service->loadedMessages().size();
    service->parseReadMessageReply(QByteArray(reinterpret_cast<const char *>(data), int(size)));

    QFile log(logPath());
    if (!log.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray written = log.readAll();
    if (!written.isEmpty() && !written.contains("ReadMessageReply: "))
        std::abort();
    if (service->loadedMessages().size() != before)
        std::abort();
    return 0;
}
