#pragma once

#include <QtWidgets/QLabel>

/*!
 * The bubble's message line: a label that reports clicks.
 */
class TRVChildrenTipLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TRVChildrenTipLabel(QWidget *parent);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
