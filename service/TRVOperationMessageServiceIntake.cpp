// Message intake: the policy inbox, records and the fncode table, display
// counter creation and the prefetch of message files.
#include "TRVOperationMessageService.h"

#include "OperationServerConfig.h"
#include "TRVFileDownloader.h"
#include "TRVLogging.h"

void TRVOperationMessageService::loadStoredPolicies(QList<QJsonDocument> &out)
{
    Q_UNUSED(out)
}

void TRVOperationMessageService::parsePolicies(const QList<QJsonDocument> &policies)
{
    Q_UNUSED(policies)
}

void TRVOperationMessageService::initDisplayCounters()
{
}

void TRVOperationMessageService::prefetchResources()
{
}

void TRVOperationMessageService::slotCreateDownloadFile(QString fileName)
{
    Q_UNUSED(fileName)
}
