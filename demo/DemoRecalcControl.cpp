/*
 * Draws a pad that plays a short timed progress when clicked or when Space or Return is pressed.
 * recalculate() sends the begin event and starts the timer, step() advances the bar and finally
 * sends the end event. m_progress holds the state for both and for painting: -1 is idle, 0 and
 * above is busy.
 */
#include "DemoRecalcControl.h"

#include "TRVHostEvents.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

DemoRecalcControl::DemoRecalcControl(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("A custom control: sends 5539 and 5540 to itself around each recalculation"));
    m_timer.setInterval(30);
    connect(&m_timer, &QTimer::timeout, this, &DemoRecalcControl::step);
}

void DemoRecalcControl::recalculate()
{
    // A click during a run is ignored, so begin and end events stay paired.
    if (isBusy())
        return;
    QEvent begin(TRV::CustomOperationBeginEvent);
    QCoreApplication::sendEvent(this, &begin);
    m_progress = 0;
    m_timer.start();
    update();
}

void DemoRecalcControl::step()
{
    // Ten ticks of 30 ms take the progress from 0 to 100, about 300 ms in all.
    m_progress += 10;
    update();
    if (m_progress < 100)
        return;
    m_timer.stop();
    // Idle is restored before the end event and the signal, so a receiver may start the next run
    // directly.
    m_progress = -1;
    ++m_runs;
    QEvent end(TRV::CustomOperationEndEvent);
    QCoreApplication::sendEvent(this, &end);
    update();
    Q_EMIT recalculated(m_runs);
}

void DemoRecalcControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QColor(120, 90, 170));
    p.setBrush(hasFocus() ? QColor(236, 228, 250) : QColor(246, 242, 252));
    p.drawRoundedRect(r, 10, 10);
    if (isBusy()) {
        QRectF bar = r.adjusted(4, r.height() - 9, -4, -4);
        // At 220 pixels wide the full bar is 210, so a progress of 50 draws 105.
        bar.setWidth(bar.width() * m_progress / 100.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(150, 110, 200));
        p.drawRoundedRect(bar, 2, 2);
    }
    p.setPen(QColor(70, 40, 120));
    p.drawText(r, Qt::AlignCenter, tr("⟳ Recalculate  (runs: %1)").arg(m_runs));
}

void DemoRecalcControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        recalculate();
}

void DemoRecalcControl::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)
        recalculate();
    else
        QWidget::keyPressEvent(event);
}
