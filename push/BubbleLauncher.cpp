#include "BubbleLauncher.h"

BubbleLauncher::BubbleLauncher(QWidget *anchor, ITRVOperationMessageService *service)
    : anchor(anchor)
    , service(service)
{
}

void BubbleLauncher::showBubble(std::function<void(const QString &)> onShowForm,
                                std::function<void(const QString &, const QString &)> onUserAction,
                                const QHash<QString, QString> &content, QWidget *parent)
{
    Q_UNUSED(onShowForm)
    Q_UNUSED(onUserAction)
    Q_UNUSED(content)
    Q_UNUSED(parent)
}
