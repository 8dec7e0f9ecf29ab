#include "TRVPictureDecoder.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QImageReader>

namespace {

// The file's bytes in memory, read by the decoder through this device: once cancelled, every read
// fails, and a decoder stops at its next one.
class CancellableBuffer : public QBuffer
{
public:
    CancellableBuffer(QByteArray *bytes, const std::atomic_bool *cancelled)
        : QBuffer(bytes)
        , cancelled(cancelled)
    {
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (cancelled && cancelled->load())
            return -1;
        return QBuffer::readData(data, maxSize);
    }

private:
    const std::atomic_bool *cancelled;
};

QString cancelledText()
{
    return QStringLiteral("was stopped before its decoding ended");
}

} // namespace

struct TRVPictureDecoder::Job
{
    std::atomic_bool cancelled{false};
    std::atomic_bool started{false}; //!< a worker took it up; before, it waited for one
    QString path;
    QString stamp;
    QTimer *timer = nullptr;
};

TRVPictureDecoder::TRVPictureDecoder(QObject *parent)
    : QObject(parent)
    , pool(new QThreadPool(this))
{
    qRegisterMetaType<TRVPictureDecoder::Picture>();
    // Two at a time: a picture that keeps its decoder busy until the deadline cannot hold up the next.
    pool->setMaxThreadCount(2);
}

TRVPictureDecoder::~TRVPictureDecoder()
{
    for (const std::shared_ptr<Job> &job : qAsConst(jobs))
        job->cancelled = true;
    pool->waitForDone();
}

int TRVPictureDecoder::decode(const QString &path, const QSize &size, bool animate)
{
    const int ticket = ++lastTicket;
    auto job = std::make_shared<Job>();
    job->path = path;
    job->stamp = stampOf(path);
    jobs.insert(ticket, job);

    if (missedDeadline.value(path) == job->stamp && !job->stamp.isEmpty()) {
        Picture refused;
        refused.path = path;
        refused.refusal =
                QStringLiteral("missed its decoding deadline of %1 ms before, and has not changed since").arg(deadline);
        QMetaObject::invokeMethod(
                this, [this, ticket, refused] { complete(ticket, refused); }, Qt::QueuedConnection);
        return ticket;
    }

    job->timer = new QTimer(this);
    job->timer->setSingleShot(true);
    connect(job->timer, &QTimer::timeout, this, [this, ticket] { expire(ticket); });
    job->timer->start(deadline);

    // The pool is waited for before this object goes, so the worker may post to it.
    pool->start([this, ticket, job, size, animate] {
        job->started = true;
        const Picture picture = decodeNow(job->path, size, animate, &job->cancelled);
        QMetaObject::invokeMethod(
                this, [this, ticket, picture] { complete(ticket, picture); }, Qt::QueuedConnection);
    });
    return ticket;
}

void TRVPictureDecoder::complete(int ticket, const Picture &picture)
{
    const std::shared_ptr<Job> job = jobs.take(ticket);
    if (!job)
        return; // its deadline has passed: already told
    delete job->timer;
    Q_EMIT finished(ticket, picture);
}

void TRVPictureDecoder::expire(int ticket)
{
    const std::shared_ptr<Job> job = jobs.take(ticket);
    if (!job)
        return;
    job->cancelled = true;
    job->timer->deleteLater();
    // Only a picture that had its turn is known to be slow: one still waiting for a worker behind
    // others is tried again at the next display.
    if (job->started && !job->stamp.isEmpty())
        missedDeadline.insert(job->path, job->stamp);
    Picture refused;
    refused.path = job->path;
    refused.refusal = QStringLiteral("was not decoded within %1 ms").arg(deadline);
    Q_EMIT finished(ticket, refused);
}

QString TRVPictureDecoder::stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    return QStringLiteral("%1 %2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

TRVPictureDecoder::Picture TRVPictureDecoder::decodeNow(const QString &path, const QSize &size, bool animate,
                                                        const std::atomic_bool *cancelled)
{
    Picture picture;
    picture.path = path;
    QFile file(path);
    if (!TRVPictureBound::openRegularFile(file, &picture.refusal))
        return picture;
    QByteArray bytes = file.read(TRVPictureBound::maxFileBytes + 1);
    file.close();
    if (bytes.size() > TRVPictureBound::maxFileBytes) {
        picture.refusal = QStringLiteral("is larger than %1 bytes").arg(TRVPictureBound::maxFileBytes);
        return picture;
    }

    const TRVPictureBound::Verdict verdict = TRVPictureBound::check(bytes);
    if (!verdict.acceptable()) {
        picture.refusal = verdict.refusal;
        return picture;
    }
    picture.format = verdict.qtFormat();
    const bool animation = animate && verdict.format == TRVPictureBound::Format::Gif;
    if (animation && !TRVPictureBound::canAnimate(verdict, &picture.refusal))
        return picture;

    CancellableBuffer device(&bytes, cancelled);
    device.open(QIODevice::ReadOnly);
    // The format the content showed, and no other: no plugin is asked to guess.
    QImageReader reader(&device, picture.format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);

    if (animation) {
        // Every frame once, so that the animation is known to decode within the deadline.
        int frames = 0;
        for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
            if (!TRVPictureBound::fits(frame.size())) {
                picture.refusal =
                        QStringLiteral("decodes to a frame of %1 x %2 pixels").arg(frame.width()).arg(frame.height());
                return picture;
            }
            ++frames;
        }
        device.close();
        if (cancelled && cancelled->load())
            picture.refusal = cancelledText();
        else if (frames == 0)
            picture.refusal = QStringLiteral("cannot be decoded: %1").arg(reader.errorString());
        else
            picture.animation = bytes;
        return picture;
    }

    QImage image;
    const bool read = reader.read(&image);
    if (cancelled && cancelled->load()) {
        picture.refusal = cancelledText();
        return picture;
    }
    if (!read || image.isNull()) {
        picture.refusal = QStringLiteral("cannot be decoded: %1").arg(reader.errorString());
        return picture;
    }
    if (!TRVPictureBound::fits(image.size())) {
        picture.refusal = QStringLiteral("decodes to %1 x %2 pixels").arg(image.width()).arg(image.height());
        return picture;
    }
    picture.still = size.isEmpty() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return picture;
}
