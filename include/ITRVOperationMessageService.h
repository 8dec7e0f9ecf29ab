#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

/*!
 * The operation-message service as the host sees it.
 *
 * The layout is fixed: the virtual destructor, then the five operations in
 * this order. Hosts compiled against one version must keep working with the
 * next, so nothing is ever inserted before an existing operation.
 *
 * All operations run on the GUI thread and never report errors; a failed step
 * shows only as a message that does not appear.
 */
class ITRVOperationMessageService
{
public:
    virtual ~ITRVOperationMessageService() = default;

    //! Hands over the user context (a QVariantMap with "Account", "MrvID", "Version", "Location").
    virtual void setUserContext(const QVariant &context) = 0;
    //! Loads the due message policies of the user's inbox and prefetches their files.
    virtual void loadMessages() = 0;
    //! Starts watching the user's operations on the host's widgets. Call once.
    virtual void startTracking() = 0;
    //! Shows a precise push as a bubble beside \a anchor.
    virtual void showPrecisePush(const QHash<QString, QString> &params, const QString &projectId,
                                 std::function<void(const QString &)> onShowForm,
                                 std::function<void(const QString &, const QString &)> onUserAction,
                                 QWidget *anchor) = 0;
    //! Reports to the push log server that the user took up a precise push.
    virtual void reportPrecisePush(const QString &patternId, const QString &patternVersion,
                                   const QString &deviceId) = 0;
};

#define ITRVOperationMessageService_iid "org.trv.ITRVOperationMessageService/1.0"
Q_DECLARE_INTERFACE(ITRVOperationMessageService, ITRVOperationMessageService_iid)
