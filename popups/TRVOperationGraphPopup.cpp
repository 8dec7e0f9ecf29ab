#include "TRVOperationGraphPopup.h"

TRVOperationGraphPopup::TRVOperationGraphPopup(const QString &id, const QString &imagePath, const QString &target)
    : id(id)
    , imagePath(imagePath)
    , target(target)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

TRVOperationGraphPopup::~TRVOperationGraphPopup() = default;

void TRVOperationGraphPopup::jumpToTarget()
{
    emit handlePopup(id, QStringLiteral("click"));
    close();
}

void TRVOperationGraphPopup::dragWindow(QPoint pos)
{
    dragOffset = pos;
}

void TRVOperationGraphPopup::dragMoveWindow(QPoint pos)
{
    move(pos - dragOffset);
}

void TRVOperationGraphPopup::closePopup()
{
    emit handlePopup(id, QStringLiteral("close"));
    close();
}
