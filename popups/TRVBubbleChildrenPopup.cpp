#include "TRVBubbleChildrenPopup.h"

#include "ITRVOperationMessageService.h"
#include "TRVAccessibleMessage.h"
#include "TRVChildrenTipLabel.h"
#include "TRVLinkOpener.h"
#include "TRVOwnWidgets.h"
#include "TRVPopupPlacement.h"

#include <QtCore/QFile>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QFontInfo>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyleOption>

namespace {

const QString kShowSolution = QStringLiteral("TRVBubbleChildrenPopup|onShowSolution");
constexpr int kBubbleWidth = 252;
constexpr int kBubbleHeight = 91;
constexpr int kLabelWidth = 160;
constexpr int kAnchorOffsetY = 189;
constexpr int kFadeMs = 1000;
constexpr int kWholeTextBytes = 56;
constexpr int kCutTextBytes = 52;
constexpr int kLineHeightPx = 20;
// The bubble keeps its own size up to a 13 px font (10 pt on a 96 dpi screen; desktop defaults
// lie at 9 or 10 pt); a larger font enlarges it, with its margins and text width, alike.
constexpr qreal kReferenceFontPx = 13.0;
// The least target a pointer or a finger must hit.
constexpr int kCloseSize = 24;

} // namespace

TRVBubbleChildrenPopup::TRVBubbleChildrenPopup(QWidget *parent, ITRVOperationMessageService *service)
    : QDialog(parent)
    , service(service)
    , serviceObject(dynamic_cast<QObject *>(service))
    , serviceIsGuarded(dynamic_cast<QObject *>(service) != nullptr)
{
    // Its entries and close button are no host operations.
    TRVOwnWidgets::add(this);
    // Announced when it starts showing, pressed as a click through the accessibility tree; marked
    // before anything asks for its accessible interface, which Qt keeps.
    TRVAccessibleMessage::markAs(this, QAccessible::Notification);
    TRVAccessibleMessage::setPressMethod(this, "onShowSolution");
    setFixedSize(kBubbleWidth, kBubbleHeight);
    QFile styleSheet(QStringLiteral(":/QSS/QSS/bubbleChildrenPopup.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("TRVBubbleChildrenPopup"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setCursor(Qt::PointingHandCursor);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
    // The bubble appears while the user types in the host: it takes the keyboard focus only when
    // the host moves it there (takeFocus()).
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleDescription(tr("单击或按 Enter 键打开建议，按 Esc 键关闭"));

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto *closeButton = new QPushButton(this);
    closeButton->setObjectName(QStringLiteral("pCloseButton"));
    closeButton->setFixedSize(kCloseSize, kCloseSize);
    closeButton->setFocusPolicy(Qt::NoFocus);
    closeButton->setAutoDefault(false);
    closeButton->setAccessibleName(tr("关闭"));
    closeButton->setAccessibleDescription(tr("关闭此建议"));
    closeButton->setToolTip(tr("关闭"));
    connect(closeButton, &QPushButton::clicked, this, &TRVBubbleChildrenPopup::onClose);
    closeRow->addWidget(closeButton);
    layout->addLayout(closeRow);

    messageRow = new QHBoxLayout;
    // The close button's row took the 12 px above the text when it grew from 12 to 24 px.
    messageRow->setContentsMargins(14, 0, 31, 12);
    m_pMessageLabel = new TRVChildrenTipLabel(this);
    m_pMessageLabel->setObjectName(QStringLiteral("m_pMessageLabel"));
    m_pMessageLabel->setWordWrap(true);
    m_pMessageLabel->setFixedWidth(kLabelWidth);
    // The text comes from a server: it is escaped in formatMessage, and no link in it is followed.
    m_pMessageLabel->setTextFormat(Qt::RichText);
    m_pMessageLabel->setOpenExternalLinks(false);
    m_pMessageLabel->setFocusPolicy(Qt::NoFocus);
    messageRow->addWidget(m_pMessageLabel);
    messageSpacer = new QSpacerItem(50, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    messageRow->addSpacerItem(messageSpacer);
    connect(m_pMessageLabel, &TRVChildrenTipLabel::clicked, this, &TRVBubbleChildrenPopup::onShowSolution);
    layout->addLayout(messageRow);
}

TRVBubbleChildrenPopup::~TRVBubbleChildrenPopup()
{
    stopTimers();
}

// Must run before showAt(), which tests value and type. Missing keys read as empty texts; the
// three identifiers are not tested and go into the report as they are.
void TRVBubbleChildrenPopup::setContent(const QHash<QString, QString> &content)
{
    value = content.value(QStringLiteral("value"));
    type = content.value(QStringLiteral("type"));
    patternId = content.value(QStringLiteral("patternID"));
    deviceId = content.value(QStringLiteral("deviceId"));
    patternVersion = content.value(QStringLiteral("patternVersion"));
}

void TRVBubbleChildrenPopup::setOnShowForm(std::function<void(const QString &)> callback)
{
    onShowForm = std::move(callback);
}

void TRVBubbleChildrenPopup::setOnUserAction(std::function<void(const QString &, const QString &)> callback)
{
    onUserAction = std::move(callback);
}

QString TRVBubbleChildrenPopup::formatMessage(const QString &text, int lineHeightPx)
{
    QString shown = text;
    QString tail;
    if (text.toLocal8Bit().size() > kWholeTextBytes) {
        // Whole characters only, up to 52 bytes of the local encoding.
        int bytes = 0;
        int end = 0;
        while (end < text.size()) {
            const int step = (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
            const int size = text.mid(end, step).toLocal8Bit().size();
            if (bytes + size > kCutTextBytes)
                break;
            bytes += size;
            end += step;
        }
        shown = text.left(end);
        // 4.5:1 and more against the panel in each of its states (the brand blue had 3.4:1).
        tail = QStringLiteral("...<font style='color:#005A9E'>>></font>");
    }
    return QStringLiteral("<p style='line-height:%1px'>").arg(lineHeightPx) + shown.toHtmlEscaped() + tail
            + QStringLiteral("</p>");
}

bool TRVBubbleChildrenPopup::showAt(QWidget *anchor, const QString &text)
{
    if (!anchor || value.isEmpty() || type.isEmpty() || text.isEmpty())
        return false;
    const qreal scale = fitToFont();
    m_pMessageLabel->setText(formatMessage(text, qRound(kLineHeightPx * scale)));
    // A screen reader reads the whole text, also when the line shows it cut.
    setAccessibleName(text);
    m_pMessageLabel->setAccessibleName(text);
    fitHeightToText(scale);

    // Where it always went against its anchor, in the screen's coordinates (the bubble is a window
    // of its own), unless that is not wholly on the anchor's screen.
    const QPoint anchorOrigin = anchor->mapToGlobal(QPoint(0, 0));
    const QRect wanted(anchorOrigin.x() + anchor->width() - width(), anchorOrigin.y() + kAnchorOffsetY, width(), height());
    QScreen *screen = TRVPopupPlacement::screenAt(anchor, anchor->mapToGlobal(anchor->rect().center()));
    if (screen) {
        TRVPopupPlacement::moveOnto(
                this, screen, TRVPopupPlacement::besideAnchor(wanted, screen->geometry(), screen->availableGeometry()));
    } else {
        move(wanted.topLeft());
    }
    show();
    QAccessibleEvent appeared(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&appeared);

    opacityAnimation = new QPropertyAnimation(this, "windowOpacity", this);
    opacityAnimation->setStartValue(0.0);
    opacityAnimation->setEndValue(1.0);
    opacityAnimation->setDuration(kFadeMs);
    opacityAnimation->start();

    closeTimer = new QTimer(this);
    closeTimer->setSingleShot(true);
    connect(closeTimer, &QTimer::timeout, this, &TRVBubbleChildrenPopup::closeAnimation);
    restartCloseTimer();
    return true;
}

void TRVBubbleChildrenPopup::setShownMs(int milliseconds)
{
    shownMs = milliseconds > 0 ? milliseconds : DefaultShownMs;
}

bool TRVBubbleChildrenPopup::takeFocus()
{
    if (!isVisible())
        return false;
    // Only now, at the host's request, may the window take the keyboard. Overridden, not set:
    // setting the flags of a shown widget would hide and remake its window.
    overrideWindowFlags(windowFlags() & ~Qt::WindowDoesNotAcceptFocus);
    if (QWindow *window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    setFocusPolicy(Qt::StrongFocus);
    holdFadeOut();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    return true;
}

qreal TRVBubbleChildrenPopup::fitToFont()
{
    const qreal scale = qMax<qreal>(1.0, QFontInfo(m_pMessageLabel->font()).pixelSize() / kReferenceFontPx);
    m_pMessageLabel->setFixedWidth(qRound(kLabelWidth * scale));
    messageRow->setContentsMargins(qRound(14 * scale), qRound(kCloseSize * (scale - 1)), qRound(31 * scale),
                                   qRound(12 * scale));
    messageSpacer->changeSize(qRound(50 * scale), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    setFixedWidth(qRound(kBubbleWidth * scale));
    return scale;
}

void TRVBubbleChildrenPopup::fitHeightToText(qreal scale)
{
    // Wrapped text is never cut: the bubble grows for as many lines as the text takes.
    QLayout *bubbleLayout = layout();
    bubbleLayout->invalidate();
    bubbleLayout->activate();
    const int needed = bubbleLayout->hasHeightForWidth() ? bubbleLayout->totalHeightForWidth(width())
                                                         : bubbleLayout->totalSizeHint().height();
    setFixedHeight(qMax(qRound(kBubbleHeight * scale), needed));
}

void TRVBubbleChildrenPopup::onShowSolution()
{
    // The callbacks and the message box may run event loops of their own: the
    // bubble must not fade out and delete itself under them.
    stopTimers();
    setWindowOpacity(1.0);
    const QPointer<TRVBubbleChildrenPopup> self(this);

    if (onUserAction)
        onUserAction(kShowSolution, value);
    if (!self)
        return;
    if (type == QLatin1String("1")) {
        if (onShowForm)
            onShowForm(value);
        if (self && onUserAction)
            onUserAction(kShowSolution + QStringLiteral("|ShowHelixForm"), value);
    } else if (type == QLatin1String("2")) {
        // Web addresses only: other schemes would go to the desktop shell. The host still hears of the click.
        TRVLinkOpener::openWebLink(value);
        if (onUserAction)
            onUserAction(kShowSolution + QStringLiteral("|ShowURL"), value);
    } else {
        QMessageBox::information(this, tr("错误"), tr("未知的打开方式！"), QMessageBox::Ok);
    }
    if (!self)
        return;

    if (ITRVOperationMessageService *live = liveService())
        live->reportPrecisePush(patternId, patternVersion, deviceId);
    clearAll();
}

void TRVBubbleChildrenPopup::closeAnimation()
{
    // The pointer on the bubble or the keyboard in it: it stays; leaving starts the time again.
    if (isHeld())
        return;
    if (!opacityAnimation) {
        onClose();
        return;
    }
    opacityAnimation->stop();
    opacityAnimation->setStartValue(1.0);
    opacityAnimation->setEndValue(0.0);
    opacityAnimation->setDuration(kFadeMs);
    connect(opacityAnimation, &QAbstractAnimation::finished, this, &TRVBubbleChildrenPopup::onClose, Qt::UniqueConnection);
    opacityAnimation->start();
}

void TRVBubbleChildrenPopup::clearAll()
{
    stopTimers();
    close();
}

void TRVBubbleChildrenPopup::onClose()
{
    clearAll();
}

// Reports the push like onShowSolution(), but without calling the host or opening anything;
// onClose() does not report at all.
void TRVBubbleChildrenPopup::onAccept()
{
    if (ITRVOperationMessageService *live = liveService())
        live->reportPrecisePush(patternId, patternVersion, deviceId);
    clearAll();
}

void TRVBubbleChildrenPopup::mouseReleaseEvent(QMouseEvent *event)
{
    // A host callback may delete the bubble outright, and then the base class must not be called
    // on it. After an ordinary close the deletion is still pending, so the event is passed on.
    const QPointer<TRVBubbleChildrenPopup> self(this);
    onShowSolution();
    if (self)
        QDialog::mouseReleaseEvent(event);
}

void TRVBubbleChildrenPopup::keyPressEvent(QKeyEvent *event)
{
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        event->accept();
        onClose();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        event->accept();
        onShowSolution();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TRVBubbleChildrenPopup::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::WindowActivate:
    case QEvent::FocusIn:
        holdFadeOut();
        break;
    case QEvent::Leave:
    case QEvent::WindowDeactivate:
    case QEvent::FocusOut:
        // After the base class has updated what isHeld() reads.
        QTimer::singleShot(0, this, &TRVBubbleChildrenPopup::releaseFadeOut);
        break;
    default:
        break;
    }
    return QDialog::event(event);
}

void TRVBubbleChildrenPopup::holdFadeOut()
{
    if (closeTimer)
        closeTimer->stop();
    // A fade-out under way turns back.
    if (opacityAnimation && opacityAnimation->endValue().toReal() < 1.0) {
        opacityAnimation->stop();
        disconnect(opacityAnimation, &QAbstractAnimation::finished, this, &TRVBubbleChildrenPopup::onClose);
        setWindowOpacity(1.0);
    }
}

void TRVBubbleChildrenPopup::releaseFadeOut()
{
    if (!isHeld())
        restartCloseTimer();
}

bool TRVBubbleChildrenPopup::isHeld() const
{
    return underMouse() || isActiveWindow();
}

void TRVBubbleChildrenPopup::restartCloseTimer()
{
    if (closeTimer && !isHeld())
        closeTimer->start(shownMs);
}

void TRVBubbleChildrenPopup::paintEvent(QPaintEvent *event)
{
    // Lets the style sheet's border image draw on this custom widget.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // A widget can have only one active painter, so this one ends before the base class gets its
    // turn.
    painter.end();
    QDialog::paintEvent(event);
}

// Can be called repeatedly, as a click, clearAll() and the destructor do: the pointers are cleared
// after deletion. Both objects are children of the bubble, and deleting them early takes them off
// its child list.
void TRVBubbleChildrenPopup::stopTimers()
{
    if (closeTimer) {
        closeTimer->stop();
        disconnect(closeTimer, &QTimer::timeout, this, &TRVBubbleChildrenPopup::closeAnimation);
        delete closeTimer;
        closeTimer = nullptr;
    }
    if (opacityAnimation) {
        delete opacityAnimation;
        opacityAnimation = nullptr;
    }
}

ITRVOperationMessageService *TRVBubbleChildrenPopup::liveService() const
{
    // A service that is a QObject is watched: once it is deleted, the bubble no longer reports.
    if (serviceIsGuarded && !serviceObject)
        return nullptr;
    // A service that is no QObject is returned unchecked and must therefore outlive the bubble.
    return service;
}
