#pragma once

#include "TRVMessagePopup.h"
#include "TRVPictureDecoder.h"

#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QMovie;
QT_END_NAMESPACE

class TRVDragableLabel;

/*!
 * The image message: a still picture or animated GIF in a frameless 784 x 430 window.
 * A click on the picture opens the target, the round button closes; either way the
 * popup reports the action, deletes itself and removes its image file.
 *
 * It opens centred on the screen of the host's active window. From the keyboard, once it has
 * the focus: Tab moves between the picture and the close button, Enter or Space on the picture
 * acts as a click on it, Esc acts as the close button.
 */
class TRVOperationGraphPopup : public TRVMessagePopup
{
    Q_OBJECT

public:
    /*!
     * Decodes the picture at \a imagePath on the calling thread first, within TRVPictureBound but
     * without a deadline: for tools and tests. The library decodes with TRVPictureDecoder away from
     * the GUI thread and hands the result to the other constructor.
     */
    TRVOperationGraphPopup(const QString &id, const QString &imagePath, const QString &target);
    //! Shows \a picture, decoded already; its file is the popup's to remove.
    TRVOperationGraphPopup(const QString &id, const TRVPictureDecoder::Picture &picture, const QString &target);
    ~TRVOperationGraphPopup() override;

    /*!
     * The message's name, as its window title and accessible name ("Message" when empty), and
     * the picture's alternative text, its accessible name (the message's name when empty).
     */
    void setTexts(const QString &name, const QString &alternativeText);

public Q_SLOTS:
    void jumpToTarget();

private:
    void build();
    void showPicture(const TRVPictureDecoder::Picture &picture);

    QString imagePath;
    QString target;
    TRVDragableLabel *imageLabel = nullptr;
    QMovie *movie = nullptr; //!< the animated GIF, owned by the popup; null for still pictures
};
