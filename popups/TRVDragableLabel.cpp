#include "TRVDragableLabel.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPen>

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
    // Two rings, black outside and white inside, each 2 px: whatever the picture's colour at
    // the edge, one of them stands out from it by more than 3:1, and they by 21:1 from each other.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRect outer = rect().adjusted(FocusRingInset, FocusRingInset, -FocusRingInset, -FocusRingInset);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(QRectF(outer).adjusted(1, 1, -1, -1));
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(QRectF(outer).adjusted(3, 3, -3, -3));
}
