/*
 * Reports the user's action through handlePopup() and then closes, which also deletes the popup
 * because of WA_DeleteOnClose. Dragging takes two steps: dragWindow() stores the grip, and
 * dragMoveWindow() needs it to place the window.
 */
#include "TRVOperationGraphTextPopup.h"

TRVOperationGraphTextPopup::TRVOperationGraphTextPopup(const QString &id, const QString &title,
                                                       const QString &target, const QString &contentFile)
    : id(id)
    , title(title)
    , target(target)
    , contentFile(contentFile)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

TRVOperationGraphTextPopup::~TRVOperationGraphTextPopup() = default;

void TRVOperationGraphTextPopup::jumpToTarget(QUrl url)
{
    Q_UNUSED(url)
    emit handlePopup(id, QStringLiteral("click"));
    close();
}

void TRVOperationGraphTextPopup::dragWindow(QPoint pos)
{
    dragOffset = pos;
}

void TRVOperationGraphTextPopup::dragMoveWindow(QPoint pos)
{
    // With a grip at (10, 5), a pointer at global (300, 200) puts the corner at (290, 195).
    move(pos - dragOffset);
}

void TRVOperationGraphTextPopup::closePopup()
{
    emit handlePopup(id, QStringLiteral("close"));
    close();
}
