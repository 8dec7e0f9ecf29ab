#pragma once

#include <QtCore/QPoint>
#include <QtWidgets/QLabel>

/*!
 * A label that reports presses, drags and clicks; the popups move their window with it.
 * When it takes the keyboard focus, Enter or Space acts as a click and a focus ring shows:
 * 2 px black outside 2 px white, FocusRingInset pixels inside the label's edge.
 */
class TRVDragableLabel : public QLabel
{
    Q_OBJECT

public:
    static constexpr int FocusRingInset = 2;

    explicit TRVDragableLabel(QWidget *parent);

Q_SIGNALS:
    void clicked();
    void drag(QPoint pos);
    void dragMove(QPoint pos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPoint pressGlobalPos;
};
