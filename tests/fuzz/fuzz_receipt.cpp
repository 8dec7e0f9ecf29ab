// The message server's answer to a read receipt: any bytes are logged as exactly one entry,
// of bounded size, and change nothing else.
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

    // Text mode: Windows stores each line end as CR LF.
    QFile log(logPath());
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        std::abort();
    const QByteArray written = log.readAll();
    // "hh:mm:ss ReadMessageReply: " + the answer + "\n\n", no other line break, at most six
    // bytes written for every byte logged.
    const int limit = 9 + 18 + 6 * TRVOperationMessageService::MaxLoggedAnswerBytes + 64;
    if (written.mid(8, 19) != " ReadMessageReply: " || !written.endsWith("\n\n") || written.count('\n') != 2
        || written.contains('\r') || written.size() > limit)
        std::abort();
    if (service->loadedMessages().size() != before)
        std::abort();
    return 0;
}
