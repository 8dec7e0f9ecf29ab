/*
 * Turns a release of any mouse button into clicked(), accepting the event so that it stops here.
 */
#include "TRVChildrenTipLabel.h"

#include <QtGui/QMouseEvent>

TRVChildrenTipLabel::TRVChildrenTipLabel(QWidget *parent)
    : QLabel(parent)
{
}

void TRVChildrenTipLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    event->accept();
    Q_EMIT clicked();
}
