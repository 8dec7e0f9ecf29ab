#include "TRVOperationGraphPopup.h"

#include "TRVAccessibleMessage.h"
#include "TRVDragableLabel.h"
#include "TRVLinkOpener.h"
#include "TRVPictureBound.h"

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
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleDescription(QStringLiteral("Press Enter on the picture to open the message, Esc to close it"));

    imageLabel = new TRVDragableLabel(this);
    // Marked before anything asks the picture for its accessible interface, which Qt keeps.
    TRVAccessibleMessage::markAs(imageLabel, QAccessible::Link);
    TRVAccessibleMessage::setPressMethod(imageLabel, "clicked");
    imageLabel->setAttribute(Qt::WA_TranslucentBackground);
    imageLabel->setGeometry(0, 0, PopupWidth, PopupHeight);
    imageLabel->setFocusPolicy(Qt::StrongFocus);
    imageLabel->setAccessibleDescription(QStringLiteral("Opens the message's page in the browser"));
    connect(imageLabel, &TRVDragableLabel::clicked, this, &TRVOperationGraphPopup::jumpToTarget);
    connect(imageLabel, &TRVDragableLabel::drag, this, &TRVOperationGraphPopup::dragWindow);
    connect(imageLabel, &TRVDragableLabel::dragMove, this, &TRVOperationGraphPopup::dragMoveWindow);

    addCloseButton(QStringLiteral("graph"), CloseSize, QPoint(width() - 50, 8));
    setTexts(QString(), QString());

    loadPicture();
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
    const QString shownName = name.trimmed().isEmpty() ? QStringLiteral("Message") : name;
    setWindowTitle(shownName);
    setAccessibleName(shownName);
    imageLabel->setAccessibleName(alternativeText.trimmed().isEmpty() ? shownName : alternativeText);
}

void TRVOperationGraphPopup::loadPicture()
{
    // What a picture beyond the bound would cost is spent before anything shows: not decoded at all.
    if (!TRVPictureBound::canShow(imagePath))
        return;
    if (imagePath.endsWith(QLatin1String(".gif"))) {
        movie = new QMovie(imagePath, QByteArray(), this);
        imageLabel->setMovie(movie);
        movie->start();
        return;
    }
    QPixmap picture(imagePath);
    if (picture.isNull())
        return;
    // Scaled to device pixels, so that a scaled display shows the picture's own detail.
    const qreal ratio = devicePixelRatioF();
    QPixmap scaled = picture.scaled(imageLabel->size() * ratio, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    scaled.setDevicePixelRatio(ratio);
    imageLabel->setPixmap(scaled);
}

void TRVOperationGraphPopup::jumpToTarget()
{
    // A failed or refused open still counts as the user's click.
    TRVLinkOpener::openWebLink(target);
    reportClick();
}
