#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <functional>

QT_BEGIN_NAMESPACE
class QPropertyAnimation;
class QTimer;
QT_END_NAMESPACE

class ITRVOperationMessageService;
class TRVChildrenTipLabel;

/*!
 * The precise-push bubble: one line of text beside an anchor, fading in, and
 * fading out by itself after ten seconds.
 *
 * It stays wholly on the anchor's screen, and it shows without taking the keyboard focus
 * from the host: it is reached by the mouse and through the accessibility tree.
 */
class TRVBubbleChildrenPopup : public QDialog
{
    Q_OBJECT

public:
    TRVBubbleChildrenPopup(QWidget *parent, ITRVOperationMessageService *service);
    ~TRVBubbleChildrenPopup() override;

    void setContent(const QHash<QString, QString> &content);
    void setOnShowForm(std::function<void(const QString &)> callback);
    void setOnUserAction(std::function<void(const QString &, const QString &)> callback);
    //! Places the bubble against \a anchor and shows it; answers false when the content is incomplete.
    bool showAt(QWidget *anchor, const QString &text);

    //! The label text for \a text: HTML-escaped, cut to whole characters of at most 52 local 8-bit bytes
    //! when it is longer than 56.
    static QString formatMessage(const QString &text);

protected:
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

    void stopTimers();
    ITRVOperationMessageService *liveService() const;
};
