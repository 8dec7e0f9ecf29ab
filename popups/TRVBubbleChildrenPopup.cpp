#include "TRVBubbleChildrenPopup.h"

#include "BubbleLauncher.h"

TRVBubbleChildrenPopup::TRVBubbleChildrenPopup(QWidget *parent, ITRVOperationMessageService *service,
                                               BubbleLauncher *launcher)
    : QDialog(parent)
    , service(service)
    , launcher(launcher)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

TRVBubbleChildrenPopup::~TRVBubbleChildrenPopup()
{
    if (launcher)
        launcher->ready = true;
}

void TRVBubbleChildrenPopup::setContent(const QHash<QString, QString> &content)
{
    value = content.value(QStringLiteral("value"));
    type = content.value(QStringLiteral("type"));
    patternId = content.value(QStringLiteral("patternID"));
    deviceId = content.value(QStringLiteral("deviceId"));
    patternVersion = content.value(QStringLiteral("patternVersion"));
}

void TRVBubbleChildrenPopup::setOnShowForm(std::function<void(const QString &)> callback)
{
    onShowForm = std::move(callback);
}

void TRVBubbleChildrenPopup::setOnUserAction(std::function<void(const QString &, const QString &)> callback)
{
    onUserAction = std::move(callback);
}

bool TRVBubbleChildrenPopup::showAt(QWidget *anchor, const QString &text)
{
    Q_UNUSED(anchor)
    Q_UNUSED(text)
    return false;
}

void TRVBubbleChildrenPopup::onShowSolution()
{
}

void TRVBubbleChildrenPopup::closeAnimation()
{
}

void TRVBubbleChildrenPopup::clearAll()
{
    close();
}

void TRVBubbleChildrenPopup::onClose()
{
    clearAll();
}

void TRVBubbleChildrenPopup::onAccept()
{
}
