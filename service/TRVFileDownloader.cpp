#include "TRVFileDownloader.h"

#include <QtNetwork/QNetworkReply>

TRVFileDownloader::TRVFileDownloader(QString url, QObject *parent)
    : QObject(parent)
{
    connect(&networkManager, &QNetworkAccessManager::finished, this, &TRVFileDownloader::fileDownloaded);
    fileName = url.split(QLatin1Char('/')).constLast();
    networkManager.get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
}

void TRVFileDownloader::fileDownloaded(QNetworkReply *pReply)
{
    downloadedBytes = pReply->readAll();
    pReply->deleteLater();
    emit downloaded(fileName);
}
