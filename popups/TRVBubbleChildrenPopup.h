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

class BubbleLauncher;
class ITRVOperationMessageService;
class TRVChildrenTipLabel;

/*!
 * The precise-push bubble: one line of text beside an anchor, fading in, and
 * fading out by itself after ten seconds.
 */
class TRVBubbleChildrenPopup : public QDialog
{
    Q_OBJECT

public:
    TRVBubbleChildrenPopup(QWidget *parent, ITRVOperationMessageService *service, BubbleLauncher *launcher);
    ~TRVBubbleChildrenPopup() override;

    void setContent(const QHash<QString, QString> &content);
    void setOnShowForm(std::function<void(const QString &)> callback);
    void setOnUserAction(std::function<void(const QString &, const QString &)> callback);
    //! Places the bubble against \a anchor and shows it; answers false when the content is incomplete.
    bool showAt(QWidget *anchor, const QString &text);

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
    QPointer<BubbleLauncher> launcher;
};
