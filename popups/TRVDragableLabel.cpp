/*
 * Turns mouse and key input on a label into signals that a window can follow. A press records its
 * global position and emits drag() with the position inside the label; moves then emit dragMove()
 * with global positions, so a receiver can place its window at the difference. A release at the
 * recorded point counts as a click.
 */
#include "TRVDragableLabel.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QStyleOptionFocusRect>
#include <QtWidgets/QStylePainter>

namespace {

// Qt 6 deprecates globalPos() for globalPosition(), which Qt 5 does not have.
QPoint globalPoint(const QMouseEvent *event)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return event->globalPos();
#else
    return event->globalPosition().toPoint();
#endif
}

} // namespace

TRVDragableLabel::TRVDragableLabel(QWidget *parent)
    : QLabel(parent)
{
}

void TRVDragableLabel::mousePressEvent(QMouseEvent *event)
{
    pressGlobalPos = globalPoint(event);
    Q_EMIT drag(event->pos());
}

void TRVDragableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // Compared in global coordinates: a label that travels with its window would see nearly the
    // same local position after a drag. One pixel of travel already rules out a click.
    if (globalPoint(event) == pressGlobalPos)
        Q_EMIT clicked();
}

void TRVDragableLabel::mouseMoveEvent(QMouseEvent *event)
{
    Q_EMIT dragMove(globalPoint(event));
}

void TRVDragableLabel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Enter on the keypad carries KeypadModifier, so it has to pass too; Ctrl+Enter or
        // Shift+Space goes on to QLabel.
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
