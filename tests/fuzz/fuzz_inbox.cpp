// Inbox values: bytes stored the way the host component stores them, read by
// loadStoredPolicies and parsed. A value that is not JSON must stay in the file
// byte for byte; nothing may crash whatever the key or the bytes.
#include "FuzzSupport.h"

#include "TRVOperationMessageService.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TrvFuzz::init("fuzz_inbox");
    TrvFuzz::service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Input: key 0x1F value
    const QList<QByteArray> parts = TrvFuzz::split(data, size, 2);
    QString key = QString::fromUtf8(parts.at(0));
    if (key.isEmpty() || key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\')))
        key = QStringLiteral("policy");
    const QByteArray value = parts.at(1);

    TRVOperationMessageService *service = TrvFuzz::service();
    const QString inbox = service->currentUserFolder() + QStringLiteral("operationMessage_VKSMSG.ini");
    QFile::remove(inbox);
    {
        QSettings settings(inbox, QSettings::IniFormat);
        settings.setValue(key, value);
    }
    // What the store gives back is what the library sees.
    QByteArray stored;
    {
        QSettings settings(inbox, QSettings::IniFormat);
        stored = settings.value(key).toByteArray();
    }

    QList<QJsonDocument> due;
    service->inbox().loadStoredPolicies(due);
    if (due.size() > 1)
        std::abort();
    service->parsePolicies(due);

    const bool json = !QJsonDocument::fromJson(QString::fromLocal8Bit(stored).toUtf8()).isNull();
    if (!json) {
        // Kept, unchanged.
        QSettings settings(inbox, QSettings::IniFormat);
        if (!settings.contains(key) || settings.value(key).toByteArray() != stored)
            std::abort();
        if (!due.isEmpty())
            std::abort();
    }
    return 0;
}
