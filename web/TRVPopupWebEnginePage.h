#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QWebEnginePage>

/*!
 * The page behind the web-content popup: turns link clicks into linkClicked(),
 * and keeps the local message page in a sandbox. The page is served from the
 * library's own scheme (TRVMessageScheme), not from file:. It may not read
 * local files, open windows, or navigate anywhere but to web addresses and to
 * its own address; a name it asks for must resolve to public addresses
 * (TRVNameCheck); it reaches no address of the machine or of its private network unless the page
 * itself came from one (setPrivateNetworkAllowed()). Every document it shows carries the page's
 * content policy from its first byte on: the page's own (TRVMessageScheme), and those of its
 * frames and of what it navigates to, which the relay fetches and refuses unless they are HTML
 * (TRVDocumentRelay); about:blank and srcdoc frames inherit the policy, data: and blob: frames,
 * objects, workers and WebSockets are refused.
 *
 * Nothing the page asks for reaches the user: script dialogs, the leave-page
 * question, file and colour choosers, authentication, permissions (location,
 * camera, microphone, screen, notifications, clipboard, mouse lock), full
 * screen, storage quota, protocol handlers, client certificates and downloads
 * are all refused.
 *
 * Every page has an off-the-record profile of its own, so it shares no cookies,
 * cache or storage with any other web view of the process. The profile is made a
 * child of the page's parent, after the page, so that the parent deletes the
 * page first; a page without parent deletes its profile once it has gone.
 */
class TRVDocumentRelay;
class TRVMessageScheme;

class TRVPopupWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit TRVPopupWebEnginePage(QObject *parent);
    ~TRVPopupWebEnginePage() override;

    //! The page's own local file: read now, and served as the page's only address (contentUrl()).
    void setContentFile(const QString &path);
    //! The address to load the page from, of the library's own scheme.
    QUrl contentUrl() const;
    //! True for the page's own address.
    bool isContentUrl(const QUrl &url) const;
    //! The address from which the relay serves the web document at \a document, in a frame when \a frame.
    QUrl relayUrl(const QUrl &document, bool frame);

    //! Lets the page's own requests reach private addresses (off by default).
    void setPrivateNetworkAllowed(bool allowed);
    bool privateNetworkAllowed() const { return privateNetwork; }

    /*!
     * Closes, unseen, every dialog that the toolkit itself opens over \a view for the page,
     * and watches the user's input in \a view, which tells the user's link click from a
     * script's a.click() or navigation (both builds report those as link clicks too).
     */
    void refuseDialogsOver(QWidget *view);

Q_SIGNALS:
    void linkClicked(QUrl url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    //! Says once per page and kind what was refused: a page asking in a loop fills no log.
    void refused(const char *what);

    class UserInputWatch;

    TRVMessageScheme *pageServer = nullptr; //!< a child
    TRVDocumentRelay *relay = nullptr;      //!< a child
    bool privateNetwork = false;
    QList<QByteArray> saidRefused;
    QPointer<QWidget> dialogView;        //!< the view given to refuseDialogsOver()
    UserInputWatch *userInput = nullptr; //!< a child
};
