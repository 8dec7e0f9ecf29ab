#include "TRVBubbleChildrenPopup.h"

#include "ITRVOperationMessageService.h"
#include "TRVChildrenTipLabel.h"
#include "TRVLinkOpener.h"
#include "TRVOwnWidgets.h"
#include "TRVPopupPlacement.h"

#include <QtCore/QFile>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyleOption>

namespace {

const QString kShowSolution = QStringLiteral("TRVBubbleChildrenPopup|onShowSolution");
constexpr int kBubbleWidth = 252;
constexpr int kBubbleHeight = 91;
constexpr int kAnchorOffsetY = 189;
constexpr int kFadeMs = 1000;
constexpr int kShownMs = 10000;
constexpr int kWholeTextBytes = 56;
constexpr int kCutTextBytes = 52;

} // namespace

TRVBubbleChildrenPopup::TRVBubbleChildrenPopup(QWidget *parent, ITRVOperationMessageService *service)
    : QDialog(parent)
    , service(service)
    , serviceObject(dynamic_cast<QObject *>(service))
    , serviceIsGuarded(dynamic_cast<QObject *>(service) != nullptr)
{
    // Its entries and close button are no host operations.
    TRVOwnWidgets::add(this);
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
    // The bubble appears while the user types in the host: it never takes the keyboard focus.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleDescription(QStringLiteral("Click to open the suggestion"));

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto *closeButton = new QPushButton(this);
    closeButton->setObjectName(QStringLiteral("pCloseButton"));
    closeButton->setFixedSize(12, 12);
    closeButton->setFocusPolicy(Qt::NoFocus);
    closeButton->setAutoDefault(false);
    closeButton->setAccessibleName(QStringLiteral("Close"));
    closeButton->setAccessibleDescription(QStringLiteral("Closes the suggestion"));
    connect(closeButton, &QPushButton::clicked, this, &TRVBubbleChildrenPopup::onClose);
    closeRow->addWidget(closeButton);
    layout->addLayout(closeRow);

    auto *messageRow = new QHBoxLayout;
    messageRow->setContentsMargins(14, 12, 31, 12);
    m_pMessageLabel = new TRVChildrenTipLabel(this);
    m_pMessageLabel->setObjectName(QStringLiteral("m_pMessageLabel"));
    m_pMessageLabel->setWordWrap(true);
    m_pMessageLabel->setFixedWidth(160);
    // The text comes from a server: it is escaped in formatMessage, and no link in it is followed.
    m_pMessageLabel->setTextFormat(Qt::RichText);
    m_pMessageLabel->setOpenExternalLinks(false);
    m_pMessageLabel->setFocusPolicy(Qt::NoFocus);
    messageRow->addWidget(m_pMessageLabel);
    messageRow->addSpacing(50);
    connect(m_pMessageLabel, &TRVChildrenTipLabel::clicked, this, &TRVBubbleChildrenPopup::onShowSolution);
    layout->addLayout(messageRow);
}

TRVBubbleChildrenPopup::~TRVBubbleChildrenPopup()
{
    stopTimers();
}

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

QString TRVBubbleChildrenPopup::formatMessage(const QString &text)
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
        tail = QStringLiteral("...<font style='color:#0082DC'>>></font>");
    }
    return QStringLiteral("<p style='line-height:20px'>") + shown.toHtmlEscaped() + tail + QStringLiteral("</p>");
}

bool TRVBubbleChildrenPopup::showAt(QWidget *anchor, const QString &text)
{
    if (!anchor || value.isEmpty() || type.isEmpty() || text.isEmpty())
        return false;
    m_pMessageLabel->setText(formatMessage(text));
    // A screen reader reads the whole text, also when the line shows it cut.
    setAccessibleName(text);
    m_pMessageLabel->setAccessibleName(text);

    // Where it always went, unless that is not wholly on the anchor's screen.
    const QRect wanted(anchor->x() + anchor->width() - kBubbleWidth, anchor->y() + kAnchorOffsetY, kBubbleWidth,
                       kBubbleHeight);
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
    closeTimer->start(kShownMs);
    return true;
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
        QMessageBox::information(this, QStringLiteral("错误"), QStringLiteral("未知的打开方式！"), QMessageBox::Ok);
    }
    if (!self)
        return;

    if (ITRVOperationMessageService *live = liveService())
        live->reportPrecisePush(patternId, patternVersion, deviceId);
    clearAll();
}

void TRVBubbleChildrenPopup::closeAnimation()
{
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

void TRVBubbleChildrenPopup::onAccept()
{
    if (ITRVOperationMessageService *live = liveService())
        live->reportPrecisePush(patternId, patternVersion, deviceId);
    clearAll();
}

void TRVBubbleChildrenPopup::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointer<TRVBubbleChildrenPopup> self(this);
    onShowSolution();
    if (self)
        QDialog::mouseReleaseEvent(event);
}

void TRVBubbleChildrenPopup::paintEvent(QPaintEvent *event)
{
    // Lets the style sheet's border image draw on this custom widget.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.end();
    QDialog::paintEvent(event);
}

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
    return service;
}
