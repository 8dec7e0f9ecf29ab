#pragma once

#include "TRVMessagePopup.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

QT_BEGIN_NAMESPACE
class QWebEngineView;
QT_END_NAMESPACE

class TRVPopupWebEnginePage;

/*!
 * The web-content message: a local HTML page in a frameless 784 x 430 window with a title bar.
 * A link clicked in the page opens in the system's browser; the popup then reports "click",
 * deletes itself and removes its HTML file.
 *
 * It opens centred on the screen of the host's active window. From the keyboard, once it has
 * the focus: Tab leaves the page for the close button, Esc acts as the close button.
 *
 * The page runs in the sandbox of TRVPopupWebEnginePage: it reaches no private address unless
 * setPageOrigin() names one as the address the page was downloaded from.
 */
class TRVOperationGraphTextPopup : public TRVMessagePopup
{
    Q_OBJECT

public:
    TRVOperationGraphTextPopup(const QString &id, const QString &title, const QString &target, const QString &contentFile);
    ~TRVOperationGraphTextPopup() override;

    //! The address the page was downloaded from: a private one lets the page reach private addresses too.
    void setPageOrigin(const QUrl &downloadedFrom);

public Q_SLOTS:
    void jumpToTarget(const QUrl &url);

private:
    void releaseWebContent();

    QString title;
    QString target;
    QString contentFile;
    QWebEngineView *webView = nullptr;
    TRVPopupWebEnginePage *page = nullptr;
};
