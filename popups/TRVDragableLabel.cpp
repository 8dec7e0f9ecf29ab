#include "TRVDragableLabel.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QStyleOptionFocusRect>
#include <QtWidgets/QStylePainter>

TRVDragableLabel::TRVDragableLabel(QWidget *parent)
    : QLabel(parent)
{
}

void TRVDragableLabel::mousePressEvent(QMouseEvent *event)
{
    pressGlobalPos = event->globalPos();
    Q_EMIT drag(event->pos());
}

void TRVDragableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->globalPos() == pressGlobalPos)
        Q_EMIT clicked();
}

void TRVDragableLabel::mouseMoveEvent(QMouseEvent *event)
{
    Q_EMIT dragMove(event->globalPos());
}

void TRVDragableLabel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            event->accept();
            Q_EMIT clicked();
            return;
        }
        break;
    default:
        break;
    }
    QLabel::keyPressEvent(event);
}

void TRVDragableLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(3, 3, -3, -3);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}
