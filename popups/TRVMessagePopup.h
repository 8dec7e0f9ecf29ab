#pragma once

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

QT_BEGIN_NAMESPACE
class QPushButton;
QT_END_NAMESPACE

/*!
 * What the image and the web message popups share: a frameless 784 x 430 window that stays
 * on top, opens centred on the screen of the host's active window without taking the
 * keyboard, moves with a drag on a part of its own, closes on Esc, and reports the user's
 * "click" or "close" once before it deletes itself.
 */
class TRVMessagePopup : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PopupWidth = 784;
    static constexpr int PopupHeight = 430;

Q_SIGNALS:
    void handlePopup(QString id, QString action);

public Q_SLOTS:
    void dragWindow(QPoint pos);
    void dragMoveWindow(QPoint pos);
    void closePopup();
    //! Activates the shown popup and moves the keyboard into it; false when it is not shown.
    bool takeFocus();

protected:
    explicit TRVMessagePopup(const QString &id);

    void showEvent(QShowEvent *event) override;
    //! Reports the user's click and closes; the caller has opened what was clicked.
    void reportClick();
    /*!
     * The round close button, \a size pixels wide, at \a topLeft, drawn with the icons
     * ":/Icons/close-<state>-<iconSet>.png"; it reports "close".
     */
    QPushButton *addCloseButton(const QString &iconSet, int size, const QPoint &topLeft);

    const QString id;

private:
    QPoint dragOffset;
    bool placed = false;
};
