// Operation matching, message selection and display, and read receipts.
#include "TRVOperationMessageService.h"

#include "OperationServerConfig.h"
#include "TRVLogging.h"

void TRVOperationMessageService::onControlLogAction(QDateTime beginTime, QDateTime endTime, QString url)
{
    Q_UNUSED(beginTime)
    Q_UNUSED(endTime)
    Q_UNUSED(url)
}

void TRVOperationMessageService::showOperationMessage(const QString &fncode)
{
    Q_UNUSED(fncode)
}

bool TRVOperationMessageService::chooseMessage(const QString &fncode, OperationMessage &chosen, int &index)
{
    Q_UNUSED(fncode)
    Q_UNUSED(chosen)
    index = -1;
    return false;
}

bool TRVOperationMessageService::isDisplayCounterOpen(const OperationMessage &message)
{
    Q_UNUSED(message)
    return false;
}

bool TRVOperationMessageService::advanceDisplayCounter(const OperationMessage &message)
{
    Q_UNUSED(message)
    return false;
}

void TRVOperationMessageService::slotHandlePopupAction(QString id, QString action)
{
    Q_UNUSED(id)
    Q_UNUSED(action)
}

void TRVOperationMessageService::SendReadMessageRequest(const QString &id, int action)
{
    Q_UNUSED(id)
    Q_UNUSED(action)
}

QString TRVOperationMessageService::readActionName(int action)
{
    Q_UNUSED(action)
    return QString();
}

QString TRVOperationMessageService::cloudVersions() const
{
    return QString();
}

void TRVOperationMessageService::slotReadMessageReadyRead()
{
}

void TRVOperationMessageService::parseReadMessageReply(const QByteArray &reply)
{
    Q_UNUSED(reply)
}
