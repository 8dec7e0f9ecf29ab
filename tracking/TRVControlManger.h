#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>

/*!
 * The operation tracker: an application-wide event filter that discovers
 * widgets as they are shown, hands them to the control wrappers and emits
 * sendUserActionLog() once per finished operation.
 */
class TRVControlManger : public QObject
{
    Q_OBJECT

public:
    TRVControlManger();
    ~TRVControlManger() override;

    void init();

Q_SIGNALS:
    void sendUserActionLog(QDateTime beginTime, QDateTime endTime, QString url);
};
