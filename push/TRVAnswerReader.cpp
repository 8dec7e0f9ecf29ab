#include "TRVAnswerReader.h"

#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

TRVAnswerReader::TRVAnswerReader(qint64 maxBytes, QObject *parent)
    : QObject(parent)
    , bound(qMax<qint64>(0, maxBytes))
{
}

TRVAnswerReader *TRVAnswerReader::attach(QNetworkReply *reply, qint64 maxBytes)
{
    auto *reader = new TRVAnswerReader(maxBytes, reply);
    // The network thread stops reading ahead once this much waits unread; without that limit a
    // fast server keeps it reading, and an abort never reaches it. A request with a body starts on
    // the next turn of the event loop and only then takes the limit: it is given once more after that.
    const qint64 limit = reader->bound + 1;
    reply->setReadBufferSize(limit);
    QMetaObject::invokeMethod(
            reader, [reply, limit] { reply->setReadBufferSize(limit); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, reader, [reader, reply] {
        bool known = false;
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && declared > reader->bound) {
            reader->tooLong = true;
            reader->body.clear();
            reply->abort();
        }
    });
    connect(reply, &QIODevice::readyRead, reader, [reader, reply] { reader->drain(reply); });
    // Connected before anyone waiting for the reply, so the rest is read before they look.
    connect(reply, &QNetworkReply::finished, reader, [reader, reply] { reader->drain(reply); });
    return reader;
}

bool TRVAnswerReader::append(const QByteArray &piece)
{
    if (tooLong)
        return false;
    if (piece.size() > bound - body.size()) {
        tooLong = true;
        body.clear();
        return false;
    }
    body.append(piece);
    return true;
}

void TRVAnswerReader::drain(QNetworkReply *reply)
{
    if (tooLong || !reply->isOpen())
        return;
    // At most one byte beyond what is still allowed, enough to tell that it is too long.
    const QByteArray piece = reply->read(bound - body.size() + 1);
    if (!append(piece) && !reply->isFinished())
        reply->abort();
}
