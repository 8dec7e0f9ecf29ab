#pragma once

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

QT_BEGIN_NAMESPACE
class QMovie;
QT_END_NAMESPACE

class TRVDragableLabel;

/*!
 * The image message: a still picture or animated GIF in a frameless 784 x 430 window.
 * A click on the picture opens the target, the round button closes; either way the
 * popup reports the action, deletes itself and removes its image file.
 *
 * It opens centred on the screen of the host's active window. From the keyboard, once it has
 * the focus: Tab moves between the picture and the close button, Enter or Space on the picture
 * acts as a click on it, Esc acts as the close button.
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

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadPicture();

    QString id;
    QString imagePath;
    QString target;
    QPoint dragOffset;
    TRVDragableLabel *imageLabel = nullptr;
    QMovie *movie = nullptr; //!< the animated GIF, owned by the popup; null for still pictures
    bool placed = false;
};
