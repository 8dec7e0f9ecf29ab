#pragma once

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

/*!
 * The web-content message: a local HTML page in a frameless 784 x 430 window with a title bar.
 */
class TRVOperationGraphTextPopup : public QWidget
{
    Q_OBJECT

public:
    TRVOperationGraphTextPopup(const QString &id, const QString &title, const QString &target,
                               const QString &contentFile);
    ~TRVOperationGraphTextPopup() override;

Q_SIGNALS:
    void handlePopup(QString id, QString action);

public Q_SLOTS:
    void jumpToTarget(QUrl url);
    void dragWindow(QPoint pos);
    void dragMoveWindow(QPoint pos);
    void closePopup();

private:
    QString id;
    QString title;
    QString target;
    QString contentFile;
    QPoint dragOffset;
};
