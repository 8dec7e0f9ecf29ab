#include "TRVOperationGraphPopup.h"

#include "TRVDragableLabel.h"
#include "TRVLinkOpener.h"
#include "TRVPictureBound.h"
#include "TRVPopupPlacement.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QAccessible>
#include <QtGui/QKeySequence>
#include <QtGui/QMovie>
#include <QtGui/QPixmap>
#include <QtWidgets/QPushButton>
#include <QShortcut>

namespace {
const int PopupWidth = 784;
const int PopupHeight = 430;
const int CloseSize = 35;
} // namespace

TRVOperationGraphPopup::TRVOperationGraphPopup(const QString &id, const QString &imagePath, const QString &target)
    : id(id)
    , imagePath(imagePath)
    , target(target)
{
    setFixedSize(PopupWidth, PopupHeight);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // The popup appears while the user works in the host: a window manager that activates new
    // windows (Windows does on a plain show()) would give it the next Enter or Space meant for
    // the host, and the picture would take that as a click. It takes the keyboard only when the
    // user clicks or switches to it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The image message has no title of its own to announce.
    setAccessibleName(QStringLiteral("Message"));
    setAccessibleDescription(QStringLiteral("Press Enter on the picture to open the message, Esc to close it"));

    imageLabel = new TRVDragableLabel(this);
    imageLabel->setAttribute(Qt::WA_TranslucentBackground);
    imageLabel->setGeometry(0, 0, PopupWidth, PopupHeight);
    imageLabel->setFocusPolicy(Qt::StrongFocus);
    imageLabel->setAccessibleName(QStringLiteral("Open the message"));
    imageLabel->setAccessibleDescription(QStringLiteral("Opens the message's page in the browser"));
    connect(imageLabel, &TRVDragableLabel::clicked, this, &TRVOperationGraphPopup::jumpToTarget);
    connect(imageLabel, &TRVDragableLabel::drag, this, &TRVOperationGraphPopup::dragWindow);
    connect(imageLabel, &TRVDragableLabel::dragMove, this, &TRVOperationGraphPopup::dragMoveWindow);

    auto closeButton = new QPushButton(this);
    closeButton->setStyleSheet(
            QStringLiteral("QPushButton{border-image: url(:/Icons/close-normal-graph.png)}"
                           "QPushButton:focus{border-image: url(:/Icons/close-hover-graph.png)}"
                           "QPushButton:hover{border-image: url(:/Icons/close-hover-graph.png)}"
                           "QPushButton:pressed{border-image: url(:/Icons/close-pressed-graph.png)}"));
    closeButton->setFixedSize(CloseSize, CloseSize);
    closeButton->setGeometry(width() - 50, 8, CloseSize, CloseSize);
    closeButton->setAccessibleName(QStringLiteral("Close"));
    closeButton->setAccessibleDescription(QStringLiteral("Closes the message"));
    closeButton->setAutoDefault(true); // Enter presses it as Space does
    connect(closeButton, &QPushButton::clicked, this, &TRVOperationGraphPopup::closePopup);

    // Esc anywhere in the popup does what the close button does.
    auto escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TRVOperationGraphPopup::closePopup);

    loadPicture();

    // A popup still open when the host quits goes before the application object does.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { delete this; });
}

TRVOperationGraphPopup::~TRVOperationGraphPopup()
{
    // The movie keeps its file open; close it first so the file can be removed everywhere.
    delete movie;
    movie = nullptr;
    QFile::remove(imagePath);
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

void TRVOperationGraphPopup::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!placed) {
        placed = true;
        TRVPopupPlacement::centreOnActiveScreen(this);
        QAccessibleEvent appeared(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&appeared);
    }
}

void TRVOperationGraphPopup::jumpToTarget()
{
    // A failed or refused open still counts as the user's click.
    TRVLinkOpener::openWebLink(target);
    Q_EMIT handlePopup(id, QStringLiteral("click"));
    close();
}

void TRVOperationGraphPopup::dragWindow(QPoint pos)
{
    dragOffset = pos;
}

void TRVOperationGraphPopup::dragMoveWindow(QPoint pos)
{
    move(pos - dragOffset);
}

void TRVOperationGraphPopup::closePopup()
{
    Q_EMIT handlePopup(id, QStringLiteral("close"));
    close();
}
