#pragma once

#include "TRVMessagePopup.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

QT_BEGIN_NAMESPACE
class QWebEngineView;
QT_END_NAMESPACE

class TRVPageWatch;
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
 *
 * While it is open, TRVPageWatch watches what the page costs the host: a page that grows the
 * host's memory by more than memoryGrowthBound bytes, or leaves the library's question
 * unanswered for longer than unresponsiveBound ms, is closed by the library. That is no
 * action of the user's: nothing is reported, the popups category says why.
 */
class TRVOperationGraphTextPopup : public TRVMessagePopup
{
    Q_OBJECT
    Q_PROPERTY(bool privateNetworkAllowed READ privateNetworkAllowed)
    Q_PROPERTY(qint64 memoryGrowthBound READ memoryGrowthBound WRITE setMemoryGrowthBound)
    Q_PROPERTY(int unresponsiveBound READ unresponsiveBound WRITE setUnresponsiveBound)

public:
    TRVOperationGraphTextPopup(const QString &id, const QString &title, const QString &target, const QString &contentFile);
    ~TRVOperationGraphTextPopup() override;

    //! The address the page was downloaded from: a private one lets the page reach private addresses too.
    void setPageOrigin(const QUrl &downloadedFrom);
    bool privateNetworkAllowed() const;

    qint64 memoryGrowthBound() const;
    void setMemoryGrowthBound(qint64 bytes);
    int unresponsiveBound() const;
    void setUnresponsiveBound(int ms);

public Q_SLOTS:
    void jumpToTarget(const QUrl &url);

private:
    void releaseWebContent();
    void closeByLibrary(const QString &why);

    QString title;
    QString target;
    QString contentFile;
    QWebEngineView *webView = nullptr;
    TRVPopupWebEnginePage *page = nullptr;
    TRVPageWatch *watch = nullptr;
};
