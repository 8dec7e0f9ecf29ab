#pragma once

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class TRVDragableLabel;

/*!
 * The image message: a still picture or animated GIF in a frameless 784 x 430 window.
 */
class TRVOperationGraphPopup : public QWidget
{
    Q_OBJECT

public:
    TRVOperationGraphPopup(const QString &id, const QString &imagePath, const QString &target);
    ~TRVOperationGraphPopup() override;

Q_SIGNALS:
    void handlePopup(QString id, QString action);

public Q_SLOTS:
    void jumpToTarget();
    void dragWindow(QPoint pos);
    void dragMoveWindow(QPoint pos);
    void closePopup();

private:
    QString id;
    QString imagePath;
    QString target;
    QPoint dragOffset;
    TRVDragableLabel *imageLabel = nullptr;
};
