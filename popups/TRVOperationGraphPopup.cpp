#include "TRVOperationGraphPopup.h"

#include "TRVAccessibleMessage.h"
#include "TRVDragableLabel.h"
#include "TRVLinkOpener.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QMovie>
#include <QtGui/QPixmap>

namespace {
const int CloseSize = 35;
} // namespace

TRVOperationGraphPopup::TRVOperationGraphPopup(const QString &id, const QString &imagePath, const QString &target)
    : TRVMessagePopup(id)
    , imagePath(imagePath)
    , target(target)
{
    build();
    // A GIF plays as an animation only under its own lower-case name.
    const QSize shown = imageLabel->size() * devicePixelRatioF();
    showPicture(TRVPictureDecoder::decodeNow(imagePath, shown, imagePath.endsWith(QLatin1String(".gif"))));
}

TRVOperationGraphPopup::TRVOperationGraphPopup(const QString &id, const TRVPictureDecoder::Picture &picture,
                                               const QString &target)
    : TRVMessagePopup(id)
    , imagePath(picture.path)
    , target(target)
{
    build();
    showPicture(picture);
}

void TRVOperationGraphPopup::build()
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleDescription(tr("在图片上按 Enter 键打开消息，按 Esc 键关闭"));

    imageLabel = new TRVDragableLabel(this);
    // Marked before anything asks the picture for its accessible interface, which Qt keeps.
    TRVAccessibleMessage::markAs(imageLabel, QAccessible::Link);
    TRVAccessibleMessage::setPressMethod(imageLabel, "clicked");
    imageLabel->setAttribute(Qt::WA_TranslucentBackground);
    imageLabel->setGeometry(0, 0, PopupWidth, PopupHeight);
    imageLabel->setFocusPolicy(Qt::StrongFocus);
    imageLabel->setAccessibleDescription(tr("在浏览器中打开消息的页面"));
    connect(imageLabel, &TRVDragableLabel::clicked, this, &TRVOperationGraphPopup::jumpToTarget);
    connect(imageLabel, &TRVDragableLabel::drag, this, &TRVOperationGraphPopup::dragWindow);
    connect(imageLabel, &TRVDragableLabel::dragMove, this, &TRVOperationGraphPopup::dragMoveWindow);

    addCloseButton(QStringLiteral("graph"), CloseSize, QPoint(width() - 50, 8));
    setTexts(QString(), QString());
}

TRVOperationGraphPopup::~TRVOperationGraphPopup()
{
    // The movie keeps its file open; close it first so the file can be removed everywhere.
    delete movie;
    movie = nullptr;
    QFile::remove(imagePath);
}

void TRVOperationGraphPopup::setTexts(const QString &name, const QString &alternativeText)
{
    const QString shownName = name.trimmed().isEmpty() ? tr("消息") : name;
    setWindowTitle(shownName);
    setAccessibleName(shownName);
    imageLabel->setAccessibleName(alternativeText.trimmed().isEmpty() ? shownName : alternativeText);
}

void TRVOperationGraphPopup::showPicture(const TRVPictureDecoder::Picture &picture)
{
    // A picture that cannot be shown leaves the window empty but for its close button.
    if (!picture.ok())
        return;
    if (!picture.animation.isEmpty()) {
        // From the bytes that were checked, not from the file again, which may have changed since.
        auto *device = new QBuffer(this);
        device->setData(picture.animation);
        movie = new QMovie(device, QByteArrayLiteral("gif"), this);
        imageLabel->setMovie(movie);
        movie->start();
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(picture.still);
    // Decoded at device pixels, so that a scaled display shows the picture's own detail.
    pixmap.setDevicePixelRatio(qreal(pixmap.width()) / imageLabel->width());
    imageLabel->setPixmap(pixmap);
}

void TRVOperationGraphPopup::jumpToTarget()
{
    // A failed or refused open still counts as the user's click.
    TRVLinkOpener::openWebLink(target);
    reportClick();
}
