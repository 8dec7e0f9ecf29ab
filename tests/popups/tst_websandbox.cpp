// What a message page may do on the user's machine, with a real QtWebEngine view:
// nothing it asks for reaches the user, nothing it does holds the popup open, it
// shares no storage with the host's web views, and it reaches no private address
// unless it came from one.

#include "HttpPeer.h"
#include "MessageCapture.h"
#include "PopupTestSupport.h"
#include "TestEnvironment.h"
#include "WebPageSupport.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

namespace {

/*!
 * Every window that reaches the screen, other than the message popups and the
 * windows a test opens itself; each is closed again at once, so that a dialog's
 * own event loop cannot hold the test.
 */
class ScreenWatch : public QObject
{
public:
    // A widget is noted as class name plus title, a window no top-level widget owns as "window "
    // plus title. Tests require the list to be empty, and init() clears it before every data row.
    QStringList reached;
    // Guarded pointers, because a test may put its window on the stack: once that widget is
    // destroyed its entry reads null and can match no live widget. Add a window here before
    // showing it, or it is recorded and closed.
    QList<QPointer<QWidget>> ownWindows;

protected:
    // Installed on the application object, so it sees the events of the windows the engine or Qt
    // creates unasked. It returns false on every path: the event still reaches its window, which
    // is only noted and then closed.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // isWindowType() is what makes the static_cast below valid.
        if (event->type() != QEvent::Expose || !watched->isWindowType())
            return false;
        auto *window = static_cast<QWindow *>(watched);
        // An Expose event also arrives when a window is hidden or covered; only one that is really
        // visible counts.
        if (!window->isExposed())
            return false;
        // The filter is given the native window, so the widget behind it is looked up by its
        // window handle. That yields the class name for the report and lets the widget be closed
        // as a widget.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() != window)
                continue;
            // inherits() compares class names through the meta-object, so the popup's header isn't
            // needed here and derived classes are let through too.
            if (widget->inherits("TRVOperationGraphTextPopup") || ownWindows.contains(widget))
                return false;
            reached << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->windowTitle();
            // Queued, since closing at this point would happen in the middle of the window's own
            // expose handling. The call runs at the next turn of whichever event loop is active,
            // including the nested one of a modal dialog, which then returns to its caller.
            QMetaObject::invokeMethod(widget, &QWidget::close, Qt::QueuedConnection);
            return false;
        }
        // Reached when no top-level widget has this handle, as for a plain QWindow.
        reached << QStringLiteral("window ") + window->title();
        QMetaObject::invokeMethod(window, &QWindow::close, Qt::QueuedConnection);
        return false;
    }
};

} // namespace

class TestWebSandbox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void ownOffTheRecordProfile();
    void nothingReachesTheUser_data();
    void nothingReachesTheUser();
    void pageCannotHoldThePopup_data();
    void pageCannotHoldThePopup();
    void privateAddresses_data();
    void privateAddresses();
    void navigatedPageLosesPrivateAccess();
    void otherOriginsStayUnreadable();

private:
    QWidget *openPage(const QString &body, const QUrl &origin);
    QUrl privateOrigin() const { return QUrl(peer->url(QStringLiteral("/pages/content.html"))); }
    static QUrl publicOrigin() { return QUrl(QStringLiteral("https://cdn.example.com/pages/content.html")); }
    static QWebEngineView *view(QWidget *popup) { return popup->findChild<QWebEngineView *>(); }
    static QVariant js(QWebEnginePage *page, const QString &script);
    static bool clickElement(QWidget *popup, const QString &id);
    bool logged(const QString &text) const { return popupLog->contains(text); }
    int loggedCount(const QString &text) const { return popupLog->texts().filter(text).size(); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PopupTest::UrlCatcher> catcher;
    std::unique_ptr<HttpPeer> peer;
    //! The popups category, kept and not echoed: a page in a loop would fill the output.
    std::unique_ptr<TrvTest::MessageCapture> popupLog;
    ScreenWatch watch;
    QString contentPath;
    // Popups closed by a test delete themselves, which turns their entries null; cleanup() deletes
    // whatever is left.
    QList<QPointer<QWidget>> popups;
};

void TestWebSandbox::initTestCase()
{
    // A message popup before the host's own web view below, as in a host that shows web messages
    // before it starts QtWebEngine itself: the library's page scheme is registered then.
    QWidget *first = PopupTest::newWebPopup(QStringLiteral("msg-0"), QString(), QString(), QStringLiteral("/nonexistent"));
    QVERIFY(first);
    delete first;
    catcher.reset(new PopupTest::UrlCatcher);
    popupLog.reset(new TrvTest::MessageCapture("trv.operationmessage.popups", {}, TrvTest::MessageCapture::HandOnOthers));
    qApp->installEventFilter(&watch);
}

void TestWebSandbox::cleanupTestCase()
{
    qApp->removeEventFilter(&watch);
    popupLog.reset();
}

void TestWebSandbox::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    contentPath = dir->filePath(QStringLiteral("content.html"));
    peer.reset(new HttpPeer);
    HttpPeer::Reply html;
    html.contentType = "text/html";
    html.body = "<html><head><title>next</title></head><body>next page</body></html>";
    peer->setRoute("GET", "/next", html);
    // A page, so that a frame that reaches the peer loads as one: a document of another kind is
    // stopped and its frame never reports "loaded".
    peer->setRoute("GET", "/frame", html);
    catcher->clear();
    popupLog->clear();
    watch.reached.clear();
}

void TestWebSandbox::cleanup()
{
    PopupTest::deletePopups(popups);
    peer.reset();
    QCOMPARE(catcher->otherUrls, QList<QUrl>());
}

QWidget *TestWebSandbox::openPage(const QString &body, const QUrl &origin)
{
    const QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'><title>start</title></head>"
                                        "<body style='margin:0'>%1</body></html>")
                                 .arg(QString(body).replace(QLatin1String("PEER"), peer->url()));
    if (!PopupTest::writeFile(contentPath, html.toUtf8()))
        return nullptr;
    auto popup = PopupTest::newWebPopup(QStringLiteral("msg-7"), QStringLiteral("Notice"), QString(), contentPath, origin);
    if (!popup)
        return nullptr;
    popups << popup;
    return PopupTest::showLoaded(popup) ? popup : nullptr;
}

QVariant TestWebSandbox::js(QWebEnginePage *page, const QString &script)
{
    return PopupTest::runScript(page, script);
}

bool TestWebSandbox::clickElement(QWidget *popup, const QString &id)
{
    return PopupTest::clickElement(view(popup), id);
}

// The page's profile is its own and off the record: the host's cookies and storage are not there.
void TestWebSandbox::ownOffTheRecordProfile()
{
    // The host's view below keeps its connection in the default profile, which outlives the test:
    // closed after each answer, the peer need not wait for it to time out when it stops.
    peer->setKeepAlive(false);
    // The probe reports what its origin holds: the host's view sees its own, the popup nothing.
    HttpPeer::Reply setter;
    setter.contentType = "text/html";
    setter.headers = {{"Set-Cookie", "session=host-secret; Path=/"}};
    setter.body = "<script>localStorage.setItem('k', 'host-value'); document.title = 'set';</script>";
    peer->setRoute("GET", "/host", setter);
    HttpPeer::Reply probe;
    probe.contentType = "text/html";
    probe.body =
            "<script>new Image().src = '/report?ls=' + localStorage.getItem('k') + '&c=' + document.cookie;</script>";
    peer->setRoute("GET", "/probe", probe);

    QWebEngineView host;
    watch.ownWindows << &host;
    host.resize(300, 200);
    host.show();
    QSignalSpy hostLoaded(host.page(), SIGNAL(loadFinished(bool)));
    host.setUrl(QUrl(peer->url(QStringLiteral("/host"))));
    QVERIFY(hostLoaded.wait(30000));
    QTRY_COMPARE(host.title(), QStringLiteral("set"));
    hostLoaded.clear();
    host.setUrl(QUrl(peer->url(QStringLiteral("/probe"))));
    QVERIFY(peer->waitForRequests("/report", 1, 15000));
    QCOMPARE(peer->requests("/report").first().rawQuery, QByteArray("ls=host-value&c=session=host-secret"));
    peer->clearRequests();

    // The message page, from the same (private) server, frames the same probe.
    QPointer<QWidget> popup = openPage(QStringLiteral("<iframe src='PEER/probe'></iframe>"), privateOrigin());
    QVERIFY(popup);
    QVERIFY(peer->waitForRequests("/report", 1, 15000));
    QCOMPARE(peer->requests("/report").first().rawQuery, QByteArray("ls=null&c="));
    QVERIFY(!peer->requests("/probe").first().hasHeader("Cookie"));

    QWebEngineProfile *profile = view(popup)->page()->profile();
    QVERIFY(profile != QWebEngineProfile::defaultProfile());
    QVERIFY(profile->isOffTheRecord());
    // Each page has one of its own, and it goes with its popup.
    QPointer<QWidget> second = openPage(QStringLiteral("<p>second</p>"), publicOrigin());
    QVERIFY(second);
    QVERIFY(view(second)->page()->profile() != profile);
    QPointer<QWebEngineProfile> guard(profile);
    QTest::mouseClick(popup->findChild<QPushButton *>(), Qt::LeftButton);
    QTRY_VERIFY(popup.isNull());
    QVERIFY(guard.isNull());
    QVERIFY(watch.reached.isEmpty());
}

void TestWebSandbox::nothingReachesTheUser_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("gesture");  // the id of the element the user clicks, if any
    QTest::addColumn<QString>("refusal");  // what the popups category says, if anything
    QTest::addColumn<QString>("check");    // an expression evaluated in the page afterwards
    QTest::addColumn<QString>("expected"); // its value

    const QString go = QStringLiteral("<button id='go' style='width:200px;height:60px' onclick=\"%1\">go</button>");
    QTest::newRow("alert") << "<script>alert('Your session has expired'); window.result = 'returned';</script>"
                           << ""
                           << "refused a script alert"
                           << "window.result"
                           << "returned";
    QTest::newRow("confirm") << "<script>window.result = String(confirm('Continue?'));</script>"
                             << ""
                             << "refused a script confirmation"
                             << "window.result"
                             << "false";
    QTest::newRow("prompt") << "<script>window.result = String(prompt('Password', ''));</script>"
                            << ""
                            << "refused a script prompt"
                            << "window.result"
                            << "null";
    QTest::newRow("leave-page question") << QStringLiteral("<script>window.onbeforeunload = function(e) { "
                                                           "e.returnValue = 'stay'; return 'stay'; };</script>")
                    + go.arg(QStringLiteral("setTimeout(function() { location.href = 'PEER/next'; }, 0)"))
                                         << "go"
                                         << "refused a script confirmation"
                                         << "location.protocol"
                                         << "trv-message:";
    QTest::newRow("file chooser") << "<input id='go' type='file' style='width:200px;height:60px'>"
                                  << "go"
                                  << "refused a file chooser"
                                  << "String(document.getElementById('go').files.length)"
                                  << "0";
    QTest::newRow("colour chooser") << "<input id='go' type='color' value='#0082dc' style='width:200px;height:60px'>"
                                    << "go"
                                    << "refused a dialog QColorDialog"
                                    << "document.getElementById('go').value"
                                    << "#0082dc";
    QTest::newRow("authentication")
            << "<script>setTimeout(function() { location.href = 'PEER/secret'; }, 200);</script>"
            << ""
            << "refused an authentication"
            << "document.body ? document.body.innerText : ''"
            << "sign in first";
    QTest::newRow("location") << "<script>navigator.geolocation.getCurrentPosition("
                                 "function() { window.result = 'granted'; },"
                                 " function(e) { window.result = 'refused ' + e.code; });</script>"
                              << ""
                              << "refused the permission QWebEnginePage::Geolocation"
                              << "window.result"
                              << "refused 1";
    // Without devices (as on a test machine) these end before a permission is asked; never granted either way.
    const QString granted = QStringLiteral("window.result ? (window.result == 'granted' ? 'granted' : 'refused') : ''");
    QTest::newRow("camera and microphone")
            << "<script>navigator.mediaDevices.getUserMedia({audio: true, video: true}).then("
               "function() { window.result = 'granted'; }, function(e) { window.result = e.name; });</script>"
            << ""
            << "" << granted << "refused";
    QTest::newRow("screen") << go.arg(QStringLiteral("navigator.mediaDevices.getDisplayMedia({video: true}).then("
                                                     "function() { window.result = 'granted'; },"
                                                     " function(e) { window.result = e.name; })"))
                            << "go"
                            << "" << granted << "refused";
    QTest::newRow("notifications") << "<script>Notification.requestPermission().then("
                                      "function(p) { window.result = p; });</script>"
                                   << ""
                                   << "refused the permission QWebEnginePage::Notifications"
                                   << "window.result"
                                   << "denied";
    QTest::newRow("clipboard") << go.arg(QStringLiteral("navigator.clipboard.readText().then("
                                                        "function() { window.result = 'read'; },"
                                                        " function() { window.result = 'refused'; })"))
                               << "go"
                               << ""
                               << "window.result"
                               << "refused";
    QTest::newRow("full screen") << go.arg(QStringLiteral("document.documentElement.requestFullscreen().then("
                                                          "function() { window.result = 'full'; },"
                                                          " function() { window.result = 'refused'; })"))
                                 << "go"
                                 << ""
                                 << "window.result"
                                 << "refused";
    QTest::newRow("mouse lock")
            << QStringLiteral("<script>document.onpointerlockerror = function() { window.result = 'refused'; };"
                              " document.onpointerlockchange = function() { window.result = 'granted'; };</script>")
                    + go.arg(QStringLiteral("document.body.requestPointerLock()"))
            << "go"
            << "" << granted << "refused";
    QTest::newRow("download") << "<script>setTimeout(function() { location.href = 'PEER/tool.exe'; }, 200);</script>"
                              << ""
                              << "refused a download"
                              << "location.protocol"
                              << "trv-message:";
    QTest::newRow("print") << "<script>window.print(); window.result = 'returned';</script>"
                           << ""
                           << ""
                           << "window.result"
                           << "returned";
    QTest::newRow("new window") << "<script>window.result = String(window.open('PEER/next'));</script>"
                                << ""
                                << ""
                                << "window.result"
                                << "null";
}

// Each request is refused without a window, and the popup goes on as before.
void TestWebSandbox::nothingReachesTheUser()
{
    QFETCH(QString, body);
    QFETCH(QString, gesture);
    QFETCH(QString, refusal);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    HttpPeer::Reply secret;
    // A 401 with a Basic challenge makes the engine ask for a user name and password.
    secret.status = 401;
    secret.contentType = "text/html";
    secret.headers = {{"WWW-Authenticate", "Basic realm=\"Message server\""}};
    secret.body = "<html><body>sign in first</body></html>";
    peer->setRoute("GET", "/secret", secret);
    HttpPeer::Reply attachment;
    attachment.contentType = "application/octet-stream";
    // This header turns a navigation into a download instead of a page to show.
    attachment.headers = {{"Content-Disposition", "attachment; filename=\"tool.exe\""}};
    attachment.body = "MZ";
    peer->setRoute("GET", "/tool.exe", attachment);

    // From a private origin, so that every address of the peer may be reached: what stops a request is its refusal.
    QPointer<QWidget> popup = openPage(body, privateOrigin());
    QVERIFY(popup);
    if (!gesture.isEmpty())
        QVERIFY(clickElement(popup, gesture));
    // The log is polled because the engine reports requests asynchronously; on a timeout the
    // failure message prints everything that was logged.
    if (!refusal.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(logged(refusal), qPrintable(popupLog->texts().join(QLatin1Char('\n'))), 15000);
    // The expression is evaluated afresh on each attempt, since many results are set by a later
    // callback.
    if (!check.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(js(view(popup)->page(), check).toString(), expected, 15000);

    QVERIFY2(watch.reached.isEmpty(), qPrintable(watch.reached.join(QLatin1String(", "))));
    QVERIFY(catcher->webUrls.isEmpty());
    QCOMPARE(peer->requestCount("/next"), 0);
    // No request may carry credentials, whatever the authentication row provoked.
    for (const HttpPeer::Request &request : peer->requests())
        QVERIFY(!request.hasHeader("Authorization"));
    QVERIFY(!view(popup)->isFullScreen() && !popup->isFullScreen());
    // The page must not have resized the popup either.
    QCOMPARE(popup->size(), QSize(784, 430));

    // The signal is expected within the click itself, so its count is compared at once; the popup
    // is deleted later, so that is waited for.
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    QTest::mouseClick(popup->findChild<QPushButton *>(), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QTRY_VERIFY(popup.isNull());
}

void TestWebSandbox::pageCannotHoldThePopup_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("escape");
    // The title changes only after alerts 0 to 20, so 21 of them, have returned, and the loop then
    // continues. By that point the popup is known to be under a steady stream of dialogs.
    const QString alerts =
            QStringLiteral("for (var i = 0;; ++i) { alert('Do not close'); if (i == 20) document.title = 'looping'; }");
    // The title is set first, because the script never yields again once the empty loop starts.
    const QString busy = QStringLiteral("document.title = 'looping'; for (;;) {}");
    QTest::newRow("endless alerts, close button") << alerts << false;
    QTest::newRow("endless alerts, Esc") << alerts << true;
    QTest::newRow("busy script, close button") << busy << false;
    QTest::newRow("busy script, Esc") << busy << true;
}

void TestWebSandbox::pageCannotHoldThePopup()
{
    QFETCH(QString, script);
    QFETCH(bool, escape);
    QPointer<QWidget> popup = openPage(QStringLiteral("<p><input id='field' value='text'></p>"), publicOrigin());
    QVERIFY(popup);
    // The keyboard in the page, as after the user's click into it.
    popup->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(popup));
    // QWebEngineView passes input on to an inner widget, its focus proxy; events sent to the view
    // itself wouldn't reach the page.
    QWidget *content = view(popup)->focusProxy();
    QVERIFY(content);
    // A point well away from the text field at the top left, so the page gets the keyboard without
    // the field being clicked.
    QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier, QPoint(700, 300));
    QTRY_COMPARE(QApplication::focusWidget(), content);

    QWebEnginePage *page = view(popup)->page();
    // Started from a timer so that the injected script itself ends at once and the loop runs as
    // the page's own work.
    page->runJavaScript(QStringLiteral("setTimeout(function() { %1 }, 0);").arg(script));
    // Waiting for this title ensures that the loop is already running when the popup is asked to
    // close.
    QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("looping"), 15000);

    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    // The key goes to the widget of a page that can't answer, so closing must not depend on the
    // page handing the key back.
    if (escape)
        QTest::keyClick(content, Qt::Key_Escape);
    else
        QTest::mouseClick(popup->findChild<QPushButton *>(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    // The button and Esc must both report the message's id with "close".
    QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-7") << QStringLiteral("close"));
    QTRY_VERIFY_WITH_TIMEOUT(popup.isNull(), 5000);
    // The popup removes its content file along with itself, even when the page was stuck.
    QVERIFY(!QFile::exists(contentPath));
    QVERIFY(watch.reached.isEmpty());
}

void TestWebSandbox::privateAddresses_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("fromPrivateOrigin");

    // Every form reaches the peer on 127.0.0.1 when nothing stops it.
    for (const char *form : {"127.0.0.1", "localhost", "127.1", "0.0.0.0", "[::ffff:127.0.0.1]"})
        QTest::newRow(qPrintable(QStringLiteral("public page, %1").arg(QLatin1String(form)))) << form << false;
    // The counterpart rows: they show that the same requests do arrive when allowed, so a count of
    // zero for a public page means refusal and not a deaf server.
    for (const char *form : {"127.0.0.1", "localhost"})
        QTest::newRow(qPrintable(QStringLiteral("page from a private address, %1").arg(QLatin1String(form))))
                << form << true;
}

// An image, a no-cors POST, a frame, a beacon, a WebSocket, a worker's fetch and a navigation, all to the
// peer on this machine. The page reports what each attempt came to, and the popups category each
// refusal of the library's own, so the test waits for exactly the outcomes it expects.
void TestWebSandbox::privateAddresses()
{
    QFETCH(QString, host);
    QFETCH(bool, fromPrivateOrigin);
    HttpPeer::Reply png;
    png.contentType = "image/png";
    png.body = TrvTest::pngBytes();
    peer->setRoute("GET", "/img.png", png);
    const QString target = QStringLiteral("http://%1:%2").arg(host).arg(peer->port());
    // The WebSocket and the worker are stopped by the page's policy before they reach the network; the
    // policy's violation event says so. The beacon has no event of its own in the page.
    const QString body = QStringLiteral(R"JS(
<script>
var outcomes = [];
function report(v) { outcomes.push(v); outcomes.sort(); document.title = outcomes.join(', '); }
document.addEventListener('securitypolicyviolation', function(e) {
  if (e.effectiveDirective == 'connect-src' && e.blockedURI.indexOf('ws:') == 0) report('socket refused');
  else if (e.effectiveDirective == 'worker-src') report('worker refused');
  else report('refused by ' + e.effectiveDirective);
});
var i = new Image();
i.onload = function() { report('img loaded'); };
i.onerror = function() { report('img error'); };
i.src = 'TARGET/img.png';
fetch('TARGET/fetch', {mode: 'no-cors', method: 'POST', body: 'password=reset'}).then(
    function() { report('fetch sent'); }, function() { report('fetch error'); });
var f = document.createElement('iframe');
f.onload = function() { report('frame loaded'); };
f.src = 'TARGET/frame';
document.body.appendChild(f);
navigator.sendBeacon('TARGET/beacon', 'x');
try {
  var s = new WebSocket('TARGET/socket'.replace('http:', 'ws:'));
  s.onopen = function() { report('socket open'); };
} catch (e) {}
try {
  var w = new Worker(URL.createObjectURL(new Blob(
      ["postMessage('started'); fetch('TARGET/worker')"], {type: 'text/javascript'})));
  w.onmessage = function() { report('worker started'); };
} catch (e) {}
</script>)JS")
                                 .replace(QLatin1String("TARGET"), target);
    const QUrl origin = fromPrivateOrigin ? privateOrigin() : publicOrigin();
    QPointer<QWidget> popup = openPage(body, origin);
    QVERIFY(popup);
    QWebEnginePage *page = view(popup)->page();
    const QString blocked = QStringLiteral("web popup: blocked a request to the private host");
    const QString refusedNavigation = QStringLiteral("web popup: refused navigation to the private host");

    // What the page saw, sorted.
    const QString reached = QStringLiteral("fetch sent, frame loaded, img loaded, socket refused, worker refused");
    const QString refused = QStringLiteral("fetch error, img error, socket refused, worker refused");
    if (fromPrivateOrigin) {
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), reached, 15000);
        // What the page that came from a private address asked for, the library let through.
        QCOMPARE(loggedCount(blocked), 0);
        QCOMPARE(loggedCount(refusedNavigation), 0);
        js(page, QStringLiteral("location.href = '%1/next';").arg(target));
        for (const QByteArray &path : QByteArrayList{"/img.png", "/fetch", "/frame", "/beacon", "/next"})
            QVERIFY2(peer->waitForRequests(path, 1, 15000), path.constData());
        QCOMPARE(peer->requests("/fetch").first().body, QByteArray("password=reset"));
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("next"), 15000);
        // No page may open WebSockets or workers, which no interceptor sees.
        QCOMPARE(peer->requestCount("/socket"), 0);
        QCOMPARE(peer->requestCount("/worker"), 0);
    } else {
        // The image and the POST fail in the page; they, the beacon (the interceptor's three) and the
        // frame (a navigation) are each refused by the library.
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), refused, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(loggedCount(blocked), 3, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(loggedCount(refusedNavigation), 1, 15000);
        js(page, QStringLiteral("location.href = '%1/next';").arg(target));
        QTRY_COMPARE_WITH_TIMEOUT(loggedCount(refusedNavigation), 2, 15000);
        // Give anything that slipped through the time to arrive.
        QVERIFY(!peer->waitForRequests(QByteArray(), 1, 1000));
        QCOMPARE(peer->requestCount(), 0);
        QCOMPARE(loggedCount(blocked), 3);
        QCOMPARE(page->url(), PopupTest::pageUrl());
    }
    QVERIFY(catcher->webUrls.isEmpty());
}

// What the page navigates to is not the page that came from the private address.
void TestWebSandbox::navigatedPageLosesPrivateAccess()
{
    HttpPeer::Reply next;
    next.contentType = "text/html";
    // The image address is relative and resolves to the same server that /before.png came from.
    // The server is thus identical in both steps, and only the navigation between them can explain
    // a different outcome.
    next.body = "<html><head><title>elsewhere</title></head><body><img src='/after.png'></body></html>";
    peer->setRoute("GET", "/elsewhere", next);
    QPointer<QWidget> popup = openPage(QStringLiteral("<img src='PEER/before.png'><script>setTimeout(function() {"
                                                      " location.href = 'PEER/elsewhere'; }, 300);</script>"),
                                       privateOrigin());
    QVERIFY(popup);
    // Shows that the original page did have access; otherwise a block further down would prove
    // nothing about losing it.
    QVERIFY(peer->waitForRequests("/before.png", 1, 15000));
    QVERIFY(peer->waitForRequests("/elsewhere", 1, 15000));
    QTRY_COMPARE_WITH_TIMEOUT(view(popup)->page()->title(), QStringLiteral("elsewhere"), 15000);
    QTRY_VERIFY(logged(QStringLiteral("web popup: blocked a request to the private host")));
    // Meaningful only after the log entry above, which shows that the new page has already tried
    // its image.
    QCOMPARE(peer->requestCount("/after.png"), 0);
}

// The page may send requests to other servers, but it reads no answer they keep to their own
// origin, nor the document of its frame.
void TestWebSandbox::otherOriginsStayUnreadable()
{
    HttpPeer::Reply secret;
    secret.contentType = "text/html";
    secret.body = "<html><body>account 4711</body></html>";
    peer->setRoute("GET", "/secret", secret);
    peer->setRoute("GET", "/frame-secret", secret);
    HttpPeer::Reply shared = secret;
    shared.headers = {{"Access-Control-Allow-Origin", "*"}};
    peer->setRoute("GET", "/shared", shared);

    // From a private address, so that the requests pass and only the engine's origin rules decide.
    const QString body = QStringLiteral(R"JS(
<iframe id='f' src='PEER/frame-secret'></iframe>
<script>
var results = {};
function done(k, v) { if (!(k in results)) results[k] = v; if (Object.keys(results).length == 4) document.title = JSON.stringify(results); }
fetch('PEER/secret').then(function(r) { return r.text(); }).then(
    function(t) { done('fetch', t); }, function() { done('fetch', 'refused'); });
var x = new XMLHttpRequest();
x.onload = function() { done('xhr', x.responseText); };
x.onerror = function() { done('xhr', 'refused'); };
x.open('GET', 'PEER/secret?xhr');
x.send();
fetch('PEER/shared').then(function(r) { return r.text(); }).then(
    function(t) { done('shared', t); }, function() { done('shared', 'refused'); });
document.getElementById('f').onload = function() {
  try { done('frame', this.contentDocument ? this.contentDocument.body.innerText : 'refused'); }
  catch (e) { done('frame', 'refused'); }
};
setTimeout(function() { ['fetch', 'xhr', 'shared', 'frame'].forEach(function(k) { done(k, 'no answer'); }); }, 8000);
</script>)JS");
    QPointer<QWidget> popup = openPage(body, privateOrigin());
    QVERIFY(popup);
    QWebEnginePage *page = view(popup)->page();
    QTRY_VERIFY_WITH_TIMEOUT(page->title().startsWith(QLatin1Char('{')), 15000);
    const QJsonObject results = QJsonDocument::fromJson(page->title().toUtf8()).object();
    // What a server shares with every origin, any web page reads; so does this one, on both builds.
    QCOMPARE(results.value(QLatin1String("shared")).toString(), QStringLiteral("<html><body>account 4711</body></html>"));
    QCOMPARE(results.value(QLatin1String("fetch")).toString(), QStringLiteral("refused"));
    QCOMPARE(results.value(QLatin1String("xhr")).toString(), QStringLiteral("refused"));
    QCOMPARE(results.value(QLatin1String("frame")).toString(), QStringLiteral("refused"));
    QVERIFY(peer->requestCount("/frame-secret") >= 1);
}

TRV_TEST_MAIN(TestWebSandbox)
#include "tst_websandbox.moc"
