#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

/*!
 * What the service showed, held back or dropped, as signals a host connects to by
 * signature (ITRVOperationMessageControl::notifier()). Emitted by the service only, on
 * the GUI thread, once per event.
 */
class TRVOperationMessageNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void messageShown(const QString &id, const QString &kind);
    void messageClicked(const QString &id);
    void messageClosed(const QString &id);
    void messageHeldBack(const QString &id, const QString &reason);
    void pushShown(const QString &patternId);
    void pushDropped(const QString &patternId, const QString &reason);
};
