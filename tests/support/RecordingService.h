#pragma once

#include "ITRVOperationMessageService.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

namespace TrvTest {

//! The service as a bubble sees it: records the push reports (pattern, version, device) and does nothing else.
class RecordingService : public ITRVOperationMessageService
{
public:
    void setUserContext(const QVariant &) override { }
    void loadMessages() override { }
    void startTracking() override { }
    void showPrecisePush(const QHash<QString, QString> &, const QString &, std::function<void(const QString &)>,
                         std::function<void(const QString &, const QString &)>, QWidget *) override
    {
    }
    void reportPrecisePush(const QString &patternId, const QString &patternVersion, const QString &deviceId) override
    {
        reports.append({patternId, patternVersion, deviceId});
    }

    QList<QStringList> reports;
};

} // namespace TrvTest
