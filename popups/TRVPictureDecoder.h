#pragma once

#include "TRVPictureBound.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <atomic>
#include <memory>

QT_BEGIN_NAMESPACE
class QThreadPool;
class QTimer;
QT_END_NAMESPACE

/*!
 * Decodes the pictures of image messages away from the GUI thread, each within a deadline
 * (2 s unless set otherwise), so that no picture can hold the host's GUI thread however its
 * decoder fares. A picture that misses the deadline, is refused by TRVPictureBound or fails to
 * decode comes back refused; one whose decoding missed the deadline is not decoded again in this
 * process until its file changes. The deadline counts from the request, so that a popup never comes
 * later than that after its operation.
 *
 * A still picture comes back decoded and scaled to the size it is shown at. A GIF that plays as
 * an animation (see decode()) comes back as its checked bytes, after every frame has been decoded
 * once within the deadline: its player decodes frames again as they play, each bounded by
 * TRVPictureBound::maxAnimatedPixels.
 */
class TRVPictureDecoder : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultDeadline = 2000;

    //! A decoded picture, or the reason there is none.
    struct Picture
    {
        QString path;         //!< the file it was read from
        QByteArray format;    //!< Qt's format name, as the content says
        QImage still;         //!< the still picture, scaled; null for an animation
        QByteArray animation; //!< the GIF's bytes when it plays as an animation
        QString refusal;      //!< why it cannot be shown; empty when it can
        bool ok() const { return refusal.isEmpty() && (!still.isNull() || !animation.isEmpty()); }
    };

    explicit TRVPictureDecoder(QObject *parent = nullptr);
    //! Stops the decodes still running (they read no more of their file) and waits for them.
    ~TRVPictureDecoder() override;

    void setDeadline(int milliseconds) { deadline = milliseconds; }
    int deadlineMs() const { return deadline; }

    /*!
     * Starts decoding the file at \a path on a worker thread; finished() tells the result with the
     * returned ticket, always later, from the event loop. \a size is the still picture's size in
     * device pixels; a GIF plays as an animation when \a animate and its content is a GIF.
     */
    int decode(const QString &path, const QSize &size, bool animate);

    /*!
     * The same work on the calling thread, without a deadline; \a cancelled, when given, stops it
     * at its next read of the file.
     */
    static Picture decodeNow(const QString &path, const QSize &size, bool animate,
                             const std::atomic_bool *cancelled = nullptr);

Q_SIGNALS:
    void finished(int ticket, const TRVPictureDecoder::Picture &picture);

private:
    struct Job;
    void complete(int ticket, const Picture &picture);
    void expire(int ticket);
    //! The file's identity for the memo of missed deadlines: size and modification time.
    static QString stampOf(const QString &path);

    QThreadPool *pool = nullptr;
    int deadline = defaultDeadline;
    int lastTicket = 0;
    QHash<int, std::shared_ptr<Job>> jobs;
    QHash<QString, QString> missedDeadline; //!< path -> stamp of a file that missed its deadline
};

Q_DECLARE_METATYPE(TRVPictureDecoder::Picture)
