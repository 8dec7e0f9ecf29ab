#include "BubbleLauncher.h"

#include "TRVBubbleChildrenPopup.h"
#include "TRVLogging.h"
#include "TRVModulePin.h"

BubbleLauncher::BubbleLauncher(QWidget *anchor, ITRVOperationMessageService *service)
    : anchor(anchor)
    , service(service)
{
}

bool BubbleLauncher::showBubble(std::function<void(const QString &)> onShowForm,
                                std::function<void(const QString &, const QString &)> onUserAction,
                                const QHash<QString, QString> &content, QWidget *parent)
{
    ready = false;
    auto *bubble = new TRVBubbleChildrenPopup(parent, service);
    // The bubble knows nothing of its launcher (the popups do not depend on push):
    // however it ends, its destruction frees the launcher for the next push.
    connect(bubble, &QObject::destroyed, this, [this] { ready = true; });
    bubble->setContent(content);
    bubble->setOnShowForm(std::move(onShowForm));
    bubble->setOnUserAction(std::move(onUserAction));
    bubble->setShownMs(shownMs);
    if (!bubble->showAt(anchor, content.value(QStringLiteral("desc")))) {
        // A bubble that is never shown would never close, and the launcher would stay busy for good.
        qCDebug(lcPush) << "precise push stopped: bubble content incomplete";
        delete bubble;
        return false;
    }
    // The bubble lives inside a host window: the library must outlive any unload.
    TRVModulePin::pin();
    current = bubble;
    return true;
}
