#include "TRVOperationGraphTextPopup.h"

#include "TRVAddressRule.h"
#include "TRVDragableLabel.h"
#include "TRVLinkOpener.h"
#include "TRVLogging.h"
#include "TRVPageWatch.h"
#include "TRVPopupWebEnginePage.h"

#include <QtCore/QFile>
#include <QtGui/QFont>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

namespace {
const int CloseSize = 26;
const int TitleBarHeight = 49; // at the title's 18 pt; it grows with the font
const qreal TitlePointSize = 18;
} // namespace

TRVOperationGraphTextPopup::TRVOperationGraphTextPopup(const QString &id, const QString &title, const QString &target,
                                                       const QString &contentFile)
    : TRVMessagePopup(id)
    , title(title)
    , target(target)
    , contentFile(contentFile)
{
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255)"));
    setWindowTitle(title);
    setAccessibleName(title);
    setAccessibleDescription(tr("按 Esc 键关闭消息"));

    // One-pixel grey border: top, left, bottom, right.
    const QRect lines[] = {{0, 0, PopupWidth, 1},
                           {0, 0, 1, PopupHeight},
                           {0, PopupHeight - 1, PopupWidth, 1},
                           {PopupWidth - 1, 0, 1, PopupHeight}};
    for (const QRect &r : lines) {
        auto line = new QLabel(this);
        line->setStyleSheet(QStringLiteral("background-color: rgb(167, 167, 167);"));
        line->setGeometry(r);
    }

    auto titleBar = new TRVDragableLabel(this);
    // The application's font, at twice its size (18 pt at the usual 9 pt) and never below 18 pt;
    // a larger font makes the title bar taller and the page shorter.
    QFont font = QApplication::font(this);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setPointSizeF(qMax<qreal>(TitlePointSize, 2 * font.pointSizeF()));
    titleBar->setFont(font);
    const int titleHeight =
            qBound(TitleBarHeight, qRound(TitleBarHeight * font.pointSizeF() / TitlePointSize), PopupHeight / 3);
    titleBar->setGeometry(1, 1, PopupWidth - 2, titleHeight);
    titleBar->setText(QStringLiteral("    ") + title);
    titleBar->setAccessibleName(title);
    connect(titleBar, &TRVDragableLabel::drag, this, &TRVOperationGraphTextPopup::dragWindow);
    connect(titleBar, &TRVDragableLabel::dragMove, this, &TRVOperationGraphTextPopup::dragMoveWindow);

    // The page first: its profile registers the library's scheme before anything starts the engine.
    page = new TRVPopupWebEnginePage(this);
    webView = new QWebEngineView(this);
    page->setContentFile(contentFile);
    // Long pages must not show scroll bars; the script below hides them for the page's body too.
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    // Loading the page must not move the focus into the view either.
    page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    webView->setPage(page);
    page->refuseDialogsOver(webView);
    webView->setGeometry(1, titleHeight + 1, PopupWidth - 2, PopupHeight - titleHeight - 2);
    webView->setContextMenuPolicy(Qt::NoContextMenu);
    webView->setAccessibleName(title);
    webView->setAccessibleDescription(tr("消息内容"));
    connect(page, &TRVPopupWebEnginePage::linkClicked, this, &TRVOperationGraphTextPopup::jumpToTarget);

    QWebEngineScript hideScrollBars;
    hideScrollBars.setSourceCode(QStringLiteral("(function() {    document.body.style.overflow='hidden';})()"));
    webView->page()->scripts().insert(hideScrollBars);
    webView->setUrl(page->contentUrl());
    watch = new TRVPageWatch(page, this);
    connect(watch, &TRVPageWatch::exceeded, this, &TRVOperationGraphTextPopup::closeByLibrary);

    addCloseButton(QStringLiteral("graphtext"), CloseSize, QPoint(width() - 40, 13));
}

TRVOperationGraphTextPopup::~TRVOperationGraphTextPopup()
{
    releaseWebContent();
    QFile::remove(contentFile);
}

void TRVOperationGraphTextPopup::setPageOrigin(const QUrl &downloadedFrom)
{
    const bool privateOrigin = TRVAddressRule::isPrivateUrl(downloadedFrom);
    qCDebug(lcPopups) << "web popup: page from" << downloadedFrom.host() << (privateOrigin ? "(private)" : "(public)");
    page->setPrivateNetworkAllowed(privateOrigin);
}

bool TRVOperationGraphTextPopup::privateNetworkAllowed() const
{
    return page && page->privateNetworkAllowed();
}

qint64 TRVOperationGraphTextPopup::memoryGrowthBound() const
{
    return watch ? watch->memoryGrowthBound() : 0;
}

void TRVOperationGraphTextPopup::setMemoryGrowthBound(qint64 bytes)
{
    if (watch)
        watch->setMemoryGrowthBound(bytes);
}

int TRVOperationGraphTextPopup::unresponsiveBound() const
{
    return watch ? watch->answerBoundMs() : 0;
}

void TRVOperationGraphTextPopup::setUnresponsiveBound(int ms)
{
    if (watch)
        watch->setAnswerBound(ms);
}

void TRVOperationGraphTextPopup::closeByLibrary(const QString &why)
{
    // Not the user's close: no "close" goes to the service, so no receipt and no messageClosed.
    qCWarning(lcPopups).noquote() << "web popup: message" << id << "closed by the library:" << why;
    close();
}

void TRVOperationGraphTextPopup::releaseWebContent()
{
    delete watch;
    watch = nullptr;
    // The page goes before its view, and both before the page's own web profile, which
    // the QObject base deletes with the other children.
    delete page;
    page = nullptr;
    delete webView;
    webView = nullptr;
}

void TRVOperationGraphTextPopup::jumpToTarget(const QUrl &url)
{
    // The link's own address is opened, not the message's target; a refused or failed
    // open still counts as the user's click.
    TRVLinkOpener::openWebLink(url);
    reportClick();
}
