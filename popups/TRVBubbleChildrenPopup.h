#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <functional>

QT_BEGIN_NAMESPACE
class QHBoxLayout;
class QPropertyAnimation;
class QSpacerItem;
class QTimer;
QT_END_NAMESPACE

class ITRVOperationMessageService;
class TRVChildrenTipLabel;

/*!
 * The precise-push bubble: one line of text beside an anchor, fading in, and
 * fading out by itself after ten seconds (setShownMs()), a time that waits while the pointer is
 * on it or it has the keyboard.
 *
 * It is placed in screen coordinates against its anchor and stays wholly on the anchor's
 * screen. It shows without taking the keyboard focus from the host: it is reached by the mouse,
 * through the accessibility tree (a notification with a press action), and from the keyboard
 * once the host calls takeFocus(): then Enter or Space acts as a click, Esc closes it.
 * Its text follows the font it inherits; a larger font enlarges the whole bubble.
 */
class TRVBubbleChildrenPopup : public QDialog
{
    Q_OBJECT

public:
    static constexpr int DefaultShownMs = 10000;

    TRVBubbleChildrenPopup(QWidget *parent, ITRVOperationMessageService *service);
    ~TRVBubbleChildrenPopup() override;

    void setContent(const QHash<QString, QString> &content);
    void setOnShowForm(std::function<void(const QString &)> callback);
    void setOnUserAction(std::function<void(const QString &, const QString &)> callback);
    //! Places the bubble against \a anchor and shows it; answers false when the content is incomplete.
    bool showAt(QWidget *anchor, const QString &text);
    //! How long it shows before it fades out, from when the pointer and the keyboard last left it;
    //! DefaultShownMs when not positive. Set before showAt().
    void setShownMs(int milliseconds);

    //! The label text for \a text: HTML-escaped, cut to whole characters of at most 52 local 8-bit bytes
    //! when it is longer than 56.
    static QString formatMessage(const QString &text, int lineHeightPx = 20);

public Q_SLOTS:
    //! Moves the keyboard focus into the shown bubble; false when it is not shown.
    bool takeFocus();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private Q_SLOTS:
    void onShowSolution();
    void closeAnimation();
    void clearAll();
    void onClose();
    void onAccept();

private:
    TRVChildrenTipLabel *m_pMessageLabel = nullptr;
    QString type;
    QString value;
    QString patternId;
    QString deviceId;
    QString patternVersion;
    QTimer *closeTimer = nullptr;
    QPropertyAnimation *opacityAnimation = nullptr;
    std::function<void(const QString &)> onShowForm;
    std::function<void(const QString &, const QString &)> onUserAction;
    ITRVOperationMessageService *service = nullptr;
    //! The service as a QObject, when it is one, so that a deleted service is not reached.
    QPointer<QObject> serviceObject;
    bool serviceIsGuarded = false;

    QHBoxLayout *messageRow = nullptr;
    QSpacerItem *messageSpacer = nullptr;
    int shownMs = DefaultShownMs;

    void stopTimers();
    ITRVOperationMessageService *liveService() const;
    //! Sizes the bubble for its label's font; answers the scale against the 13 px reference.
    qreal fitToFont();
    void fitHeightToText(qreal scale);
    bool isHeld() const;
    void holdFadeOut();
    void releaseFadeOut();
    void restartCloseTimer();
};
