#pragma once

#include "IMRVCustomControl.h"

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

/*!
 * A host control of its own kind: a "Recalculate" pad drawn by hand. It tells
 * the library about its operation with the host events 5539 (begin) and 5540
 * (end), sent to itself around the recalculation.
 */
class DemoRecalcControl : public QWidget, public IMRVCustomControl
{
    Q_OBJECT
    Q_INTERFACES(IMRVCustomControl)

public:
    explicit DemoRecalcControl(QWidget *parent = nullptr);

    QString customText() const override { return QStringLiteral("Recalculate"); }
    QSize sizeHint() const override { return QSize(220, 48); }
    bool isBusy() const { return m_progress >= 0; }
    int runs() const { return m_runs; }

public Q_SLOTS:
    //! Runs one recalculation: begin event, a short animation, end event.
    void recalculate();

Q_SIGNALS:
    void recalculated(int runs);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void step();

    QTimer m_timer;
    int m_progress = -1;
    int m_runs = 0;
};
