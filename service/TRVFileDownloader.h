#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtNetwork/QNetworkAccessManager>

QT_BEGIN_NAMESPACE
class QNetworkReply;
QT_END_NAMESPACE

/*!
 * Downloads one message file; emits downloaded() once when the reply has finished.
 */
class TRVFileDownloader : public QObject
{
    Q_OBJECT

public:
    TRVFileDownloader(QString url, QObject *parent);
    QByteArray downloadedData() const { return downloadedBytes; }

Q_SIGNALS:
    void downloaded(QString sFileName);

private Q_SLOTS:
    void fileDownloaded(QNetworkReply *pReply);

private:
    QNetworkAccessManager networkManager;
    QByteArray downloadedBytes;
    QString fileName;
};
