#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>

QT_BEGIN_NAMESPACE
class QNetworkReply;
QT_END_NAMESPACE

/*!
 * One server answer, read up to a bound. Attached to a reply, it takes the body as
 * it arrives, so that neither the reply nor the reader holds more than the bound, and
 * aborts the reply as soon as the answer declares or reaches more: such an answer
 * counts as failed. The reading itself (append()) needs no reply.
 */
class TRVAnswerReader : public QObject
{
    Q_OBJECT

public:
    explicit TRVAnswerReader(qint64 maxBytes, QObject *parent = nullptr);

    //! Reads \a reply from now on; the reader is the reply's child and goes with it.
    static TRVAnswerReader *attach(QNetworkReply *reply, qint64 maxBytes);

    //! Adds the next piece of the answer; false, and nothing more kept, once the answer passes the bound.
    bool append(const QByteArray &piece);

    bool exceeded() const { return tooLong; }
    //! What arrived, at most maxBytes(); empty once exceeded.
    const QByteArray &answer() const { return body; }
    qint64 maxBytes() const { return bound; }

private:
    void drain(QNetworkReply *reply);

    QByteArray body;
    qint64 bound;
    bool tooLong = false;
};
