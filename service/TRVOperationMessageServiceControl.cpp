// The control interface's entries: quiet time, host events, the notifier and the focus;
// the holds and the pacing are the host control's (control/TRVHostControl).
#include "TRVOperationMessageService.h"

#include "TRVLogging.h"
#include "TRVOperationMessageNotifier.h"

#include <QtWidgets/QWidget>

void TRVOperationMessageService::setQuiet(bool on)
{
    control.setQuiet(on);
}

void TRVOperationMessageService::triggerOperation(const QString &operationKey)
{
    qCDebug(lcTracking).noquote() << "host operation" << operationKey;
    // The tracker's times are never used: a host event is the same operation without them.
    onControlLogAction(QDateTime(), QDateTime(), operationKey);
}

QObject *TRVOperationMessageService::notifier()
{
    return control.notifier();
}

bool TRVOperationMessageService::focusMessage()
{
    if (!lastShownMessage)
        return false;
    // By name: the web popup is a class of the web module, which the library does not see.
    bool taken = false;
    QMetaObject::invokeMethod(lastShownMessage.data(), "takeFocus", Qt::DirectConnection, Q_RETURN_ARG(bool, taken));
    return taken;
}
