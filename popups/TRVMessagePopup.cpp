#include "TRVMessagePopup.h"

#include "TRVOwnWidgets.h"
#include "TRVAccessibleMessage.h"
#include "TRVPopupPlacement.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAccessible>
#include <QtGui/QKeySequence>
#include <QtWidgets/QPushButton>
#include <QShortcut>

TRVMessagePopup::TRVMessagePopup(const QString &id)
    : id(id)
{
    // Its close button is no host operation.
    TRVOwnWidgets::add(this);
    // A screen reader announces a notification that starts showing, without the focus moving.
    TRVAccessibleMessage::markAs(this, QAccessible::Notification);
    setFixedSize(PopupWidth, PopupHeight);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // The popup appears while the user works in the host: a window manager that activates new
    // windows (Windows does on a plain show()) would give it the next Enter or Space meant for
    // the host. It takes the keyboard only when the user clicks or switches to it.
    setAttribute(Qt::WA_ShowWithoutActivating);

    // Esc anywhere in the popup, a web page included, does what the close button does.
    auto escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TRVMessagePopup::closePopup);

    // A popup still open when the host quits goes before the application object does
    // (QtWebEngine must not outlive it).
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { delete this; });
}

void TRVMessagePopup::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!placed) {
        placed = true;
        TRVPopupPlacement::centreOnActiveScreen(this);
        QAccessibleEvent appeared(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&appeared);
    }
}

void TRVMessagePopup::reportClick()
{
    Q_EMIT handlePopup(id, QStringLiteral("click"));
    close();
}

QPushButton *TRVMessagePopup::addCloseButton(const QString &iconSet, int size, const QPoint &topLeft)
{
    auto closeButton = new QPushButton(this);
    closeButton->setStyleSheet(QStringLiteral("QPushButton{border-image: url(:/Icons/close-normal-%1.png)}"
                                              "QPushButton:focus{border-image: url(:/Icons/close-hover-%1.png)}"
                                              "QPushButton:hover{border-image: url(:/Icons/close-hover-%1.png)}"
                                              "QPushButton:pressed{border-image: url(:/Icons/close-pressed-%1.png)}")
                                       .arg(iconSet));
    closeButton->setFixedSize(size, size);
    closeButton->move(topLeft);
    closeButton->setAccessibleName(tr("关闭"));
    closeButton->setAccessibleDescription(tr("关闭此消息"));
    closeButton->setToolTip(tr("关闭"));
    closeButton->setAutoDefault(true); // Enter presses it as Space does
    connect(closeButton, &QPushButton::clicked, this, &TRVMessagePopup::closePopup);
    return closeButton;
}

void TRVMessagePopup::dragWindow(QPoint pos)
{
    dragOffset = pos;
}

void TRVMessagePopup::dragMoveWindow(QPoint pos)
{
    move(pos - dragOffset);
}

void TRVMessagePopup::closePopup()
{
    Q_EMIT handlePopup(id, QStringLiteral("close"));
    close();
}

bool TRVMessagePopup::takeFocus()
{
    if (!isVisible())
        return false;
    raise();
    activateWindow();
    // The first part of the tab chain: the picture, or the page of a web popup.
    if (QWidget *widget = focusWidget())
        widget->setFocus(Qt::OtherFocusReason);
    else
        focusNextChild();
    return true;
}
