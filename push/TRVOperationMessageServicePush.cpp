// Precise push: the bounded wait, the access token, the pattern request that
// opens a bubble, and the push report.
#include "TRVOperationMessageService.h"

#include "BubbleLauncher.h"
#include "OperationServerConfig.h"
#include "TRVLogging.h"

#include <QtNetwork/QNetworkReply>

// Returns at once with both callbacks uncalled, so a caller must not wait for onShowForm or
// onUserAction after this call; the anchor widget is not touched either.
void TRVOperationMessageService::showPrecisePush(const QHash<QString, QString> &params, const QString &projectId,
                                                 std::function<void(const QString &)> onShowForm,
                                                 std::function<void(const QString &, const QString &)> onUserAction,
                                                 QWidget *anchor)
{
    Q_UNUSED(params)
    Q_UNUSED(projectId)
    Q_UNUSED(onShowForm)
    Q_UNUSED(onUserAction)
    Q_UNUSED(anchor)
}

void TRVOperationMessageService::reportPrecisePush(const QString &patternId, const QString &patternVersion,
                                                   const QString &deviceId)
{
    Q_UNUSED(patternId)
    Q_UNUSED(patternVersion)
    Q_UNUSED(deviceId)
}

// Does not block: error becomes 1000 on each call, whatever it held before, and the reply is
// neither read, aborted nor deleted here, so its ownership stays as it was.
void TRVOperationMessageService::waitForReply(QNetworkReply *reply, int &error)
{
    Q_UNUSED(reply)
    error = 1000;
}

void TRVOperationMessageService::ensureAccessToken()
{
}

// Gives an empty hash for any identifiers, the same result readPatternAnswer() uses for a failed
// answer, so a caller has to cope with content that lacks every key.
QHash<QString, QString> TRVOperationMessageService::fetchPatternContent(const QString &patternId,
                                                                        const QString &patternVersion,
                                                                        const QString &deviceId)
{
    Q_UNUSED(patternId)
    Q_UNUSED(patternVersion)
    Q_UNUSED(deviceId)
    return {};
}
