#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>

class ITRVOperationMessageService;
class TRVBubbleChildrenPopup;

/*!
 * Opens one precise-push bubble at a time beside the anchor it was created with.
 */
class BubbleLauncher : public QObject
{
    Q_OBJECT

public:
    BubbleLauncher(QWidget *anchor, ITRVOperationMessageService *service);

    //! False when the content cannot make a bubble; none is left behind then.
    bool showBubble(std::function<void(const QString &)> onShowForm,
                    std::function<void(const QString &, const QString &)> onUserAction,
                    const QHash<QString, QString> &content, QWidget *parent);

    bool ready = true;
    //! How long a bubble shows before it fades out; the bubble's default when not positive.
    int shownMs = 0;
    //! The bubble on screen, if any.
    QPointer<TRVBubbleChildrenPopup> current;
    //! The host's widget; guarded, since the host may destroy it before the service.
    QPointer<QWidget> anchor;
    ITRVOperationMessageService *service = nullptr;
};
