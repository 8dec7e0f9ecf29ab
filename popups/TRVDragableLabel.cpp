#include "TRVDragableLabel.h"

#include <QtGui/QMouseEvent>

TRVDragableLabel::TRVDragableLabel(QWidget *parent)
    : QLabel(parent)
{
}

void TRVDragableLabel::mousePressEvent(QMouseEvent *event)
{
    pressGlobalPos = event->globalPos();
    emit drag(event->pos());
}

void TRVDragableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->globalPos() == pressGlobalPos)
        emit clicked();
}

void TRVDragableLabel::mouseMoveEvent(QMouseEvent *event)
{
    emit dragMove(event->globalPos());
}
