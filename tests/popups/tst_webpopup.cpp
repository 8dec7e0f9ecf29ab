// The web-content popup with a real QtWebEngine view: rendering, link clicks and
// the link policy, the page's sandbox, the title bar, and shutting down with a
// popup still open. Every popup comes from the web module, loaded as the library
// loads it; the test reaches its parts by Qt's classes and by class name.

#include "HttpPeer.h"
#include "PopupTestSupport.h"
#include "WebPageSupport.h"
#include "TestEnvironment.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using PopupTest::UrlCatcher;

// Opens real web popups on pages written by the tests and checks them from both sides: the widgets
// through Qt events, the page through script run in its view. init() gives each run a fresh
// directory and HTTP peer. openPage() writes the content file, creates the popup, notes it in the
// shared list and returns it once loaded. Tests that click links or close the popup read the
// outcome from the handlePopup signal, the addresses in the catcher, and the popup and its file
// having gone. cleanup() deletes what is left, so a test may return at any point.
class TestWebPopup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void rendersWithoutScrollBars();
    void titleFollowsApplicationFont();
    void linkClick_data();
    void linkClick();
    void pageCannotReadLocalFiles();
    void scriptAndFormNavigation_data();
    void scriptAndFormNavigation();
    void titleBarDragsWindow();
    void closeButton();
    void popupOpenAtExit();

    void centredOnScreen();
    void accessibleNames();
    void announcedWhenShown();
    void tabLeavesPageForCloseButton();
    void escapeActsAsCloseButton_data();
    void escapeActsAsCloseButton();

private:
    // False when the window does not become active, the view has no focus proxy or the focus does
    // not arrive in time; callers check the result before sending keys.
    bool focusPage(QWidget *popup);
    QWidget *openPage(const QString &body, const QString &title = QStringLiteral("Notice"), const QUrl &origin = QUrl());
    QWebEngineView *view(QWidget *popup) const;
    QVariant js(QWidget *popup, const QString &script);
    bool clickElement(QWidget *popup, const QString &id);

    // Replaced in init(); destroying the previous object removes its directory, so files of one
    // test or data row are not seen by the next.
    std::unique_ptr<QTemporaryDir> dir;
    // One object for the whole run, emptied by init(). It holds the addresses handed to the
    // desktop, web ones apart from all others.
    std::unique_ptr<UrlCatcher> catcher;
    std::unique_ptr<HttpPeer> peer;
    // The page file openPage() writes. Tests that close the popup also check that this file is
    // gone.
    QString contentPath;
    // Guarded pointers, because a popup that is closed deletes itself: its entry then turns null
    // instead of dangling until cleanup().
    QList<QPointer<QWidget>> popups;
};

// Qt Test runs this once before the first init(), which already calls clear() on the catcher and
// so needs it to exist.
void TestWebPopup::initTestCase()
{
    catcher.reset(new UrlCatcher);
}

void TestWebPopup::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    contentPath = dir->filePath(QStringLiteral("content.html"));
    // A new peer for each data row too, so that a request counted in one row cannot satisfy the
    // wait of another.
    peer.reset(new HttpPeer);
    // The title "next" differs from the "start" of openPage(), so a test can tell from
    // document.title alone that this page has replaced the first one.
    HttpPeer::Reply next;
    next.contentType = "text/html";
    next.body = "<html><head><title>next</title></head><body>next page</body></html>";
    peer->setRoute("GET", "/next", next);
    catcher->clear();
}

void TestWebPopup::cleanup()
{
    // Popups go before the peer, so that no page is still open on a server that has stopped.
    PopupTest::deletePopups(popups);
    peer.reset();
    // Nothing but web addresses ever reaches the desktop.
    QCOMPARE(catcher->otherUrls, QList<QUrl>());
}

// Returns null when the file cannot be written, the popup cannot be created or the page does not
// load, so callers check the result before using it. A test that goes on to close the popup keeps
// the pointer in a QPointer, as the object is deleted then.
QWidget *TestWebPopup::openPage(const QString &body, const QString &title, const QUrl &origin)
{
    const QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'><title>start</title></head>"
                                        "<body style='margin:0;background:#0082dc'>%1</body></html>")
                                 .arg(body);
    if (!PopupTest::writeFile(contentPath, html.toUtf8()))
        return nullptr;
    // "msg-7" is the id that handlePopup must report back. The target address differs from every
    // link used in the tests, so a popup that opened the message's target instead of the clicked
    // link would be noticed.
    auto popup = PopupTest::newWebPopup(QStringLiteral("msg-7"), title, QStringLiteral("http://127.0.0.1:9/target"),
                                        contentPath, origin);
    if (!popup)
        return nullptr;
    // Noted before loading, so that cleanup() also deletes a popup whose page fails to load.
    popups << popup;
    return PopupTest::showLoaded(popup) ? popup : nullptr;
}

QWebEngineView *TestWebPopup::view(QWidget *popup) const
{
    return popup->findChild<QWebEngineView *>();
}

// The popup must still be alive and hold its view, since the view is dereferenced here without a
// check; a test whose popup may have closed looks at its QPointer first.
QVariant TestWebPopup::js(QWidget *popup, const QString &script)
{
    return PopupTest::runScript(view(popup)->page(), script);
}

bool TestWebPopup::clickElement(QWidget *popup, const QString &id)
{
    return PopupTest::clickElement(view(popup), id);
}

// The title is set in the application's font, twice its size and at least 18 pt; a large font
// makes the title bar taller, so that the title is not cut, and the page shorter.
void TestWebPopup::titleFollowsApplicationFont()
{
    // The old font is put back straight after the popup is built and before the first check: a
    // failing QVERIFY returns at once and would otherwise leave the large font to the tests that
    // follow.
    const QFont previous = QApplication::font();
    QFont large = previous;
    large.setPointSizeF(20);
    QApplication::setFont(large);
    QPointer<QWidget> popup = openPage(QStringLiteral("<p>text</p>"), QStringLiteral("Quarterly notice"));
    QApplication::setFont(previous);
    QVERIFY(popup);
    auto title = PopupTest::childOfClass<QLabel>(popup, "TRVDragableLabel");
    QVERIFY(title);
    QCOMPARE(title->font().family(), large.family());
    // Twice the 20 pt set above, well over the minimum of 18 pt, so this exercises the doubling
    // and not the lower limit.
    QCOMPARE(title->font().pointSizeF(), 40.0);
    // 49 is the height of the title bar in the default font, as rendersWithoutScrollBars() checks.
    QVERIFY(title->height() > 49);
    QVERIFY(title->height() >= title->sizeHint().height());
    // QRect::bottom() is the last row inside the rectangle, so the page begins on the very next
    // row, with no gap or overlap.
    QCOMPARE(view(popup)->geometry().top(), title->geometry().bottom() + 1);
    // The popup stays 430 high: its rows are 0 to 429, the last one is the border, and the page
    // ends on row 428. A taller title therefore takes its room from the page.
    QCOMPARE(view(popup)->geometry().bottom(), 428);
}

void TestWebPopup::rendersWithoutScrollBars()
{
    QPointer<QWidget> popup =
            openPage(QStringLiteral("<div style='height:3000px;width:3000px'>a long and wide page</div>"),
                     QStringLiteral("Quarterly notice"));
    QVERIFY(popup);
    QCOMPARE(popup->size(), QSize(784, 430));
    QVERIFY(popup->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    // The parts add up to the popup's size: 1 + 782 + 1 = 784 across, and 1 for the border, 49 for
    // the title, 379 for the page and 1 for the border = 430 down.
    QCOMPARE(view(popup)->geometry(), QRect(1, 50, 782, 379));
    QCOMPARE(view(popup)->contextMenuPolicy(), Qt::NoContextMenu);
    auto title = PopupTest::childOfClass<QLabel>(popup, "TRVDragableLabel");
    QVERIFY(title);
    // The label's text is indented by four spaces. The window title and the accessible name go
    // without them, see accessibleNames().
    QCOMPARE(title->text(), QStringLiteral("    Quarterly notice"));
    QCOMPARE(title->geometry(), QRect(1, 1, 782, 49));
    auto button = popup->findChild<QPushButton *>();
    QCOMPARE(button->geometry(), QRect(744, 13, 26, 26));

    QCOMPARE(view(popup)->url(), PopupTest::pageUrl());
    QCOMPARE(js(popup, QStringLiteral("document.title")).toString(), QStringLiteral("start"));
    // The HTML from openPage() sets no overflow, so the popup must have added it. It is polled
    // because it may come after the load has finished.
    QTRY_COMPARE(js(popup, QStringLiteral("document.body.style.overflow")).toString(), QStringLiteral("hidden"));
    // Longer and wider than the view, and still no scroll bar takes room.
    QVERIFY(js(popup, QStringLiteral("document.documentElement.scrollHeight > window.innerHeight")).toBool());
    // innerWidth counts a vertical scroll bar and clientWidth leaves it out, so the difference is
    // the width the bar takes; the next line does the same for the height.
    QCOMPARE(js(popup, QStringLiteral("window.innerWidth - document.documentElement.clientWidth")).toInt(), 0);
    QCOMPARE(js(popup, QStringLiteral("window.innerHeight - document.documentElement.clientHeight")).toInt(), 0);

    // The border and the white title bar around the page.
    const QImage shot = popup->grab().toImage();
    // Columns 0 and 783 and row 429 are the outermost pixels of a 784 by 430 popup. The page's own
    // background is blue, so a view that covered the border would show here. The point (600, 25)
    // lies in the title bar, left of the button that starts at 744.
    QCOMPARE(shot.pixelColor(0, 200).rgb(), QColor(167, 167, 167).rgb());
    QCOMPARE(shot.pixelColor(783, 200).rgb(), QColor(167, 167, 167).rgb());
    QCOMPARE(shot.pixelColor(400, 429).rgb(), QColor(167, 167, 167).rgb());
    QCOMPARE(shot.pixelColor(600, 25).rgb(), QColor(Qt::white).rgb());
}

// "opened" means the address reaches the desktop, "reported" that handlePopup is emitted and the
// popup closes. The two are separate because a click on a link that is not for the web still
// counts as a click.
void TestWebPopup::linkClick_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("reported");
    QTest::newRow("http link") << QStringLiteral("http://127.0.0.1:9/offer?from=page") << true << true;
    QTest::newRow("https link") << QStringLiteral("https://127.0.0.1:9/offer") << true << true;
    // The engine itself refuses a web page's link to a local file: no navigation, nothing to report.
    QTest::newRow("file link") << QStringLiteral("file:///etc/passwd") << false << false;
    // A host does not make a file address a web one: on Windows this is a UNC path.
    QTest::newRow("file link with a host") << QStringLiteral("file://server/share/setup.exe") << false << false;
    // Reported but not opened: the popup closes as after any click, while the address itself goes
    // nowhere.
    QTest::newRow("custom-scheme link") << QStringLiteral("trvx://run?cmd=calc") << false << true;
    QTest::newRow("mailto link") << QStringLiteral("mailto:someone@127.0.0.1") << false << true;
    // Runs in the page; nothing is opened and nothing is reported.
    QTest::newRow("javascript link") << QStringLiteral("javascript:void(document.title='ran')") << false << false;
}

void TestWebPopup::linkClick()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);
    QFETCH(bool, reported);
    const QString marker = QStringLiteral("http://127.0.0.1:9/marker");
    // "l" is the link under test and "m" a marker known to be reported. Both addresses go into one
    // arg() call, which does not look for placeholders in the text it has just inserted, so a
    // percent sign in a link does no harm.
    QPointer<QWidget> popup = openPage(
            QStringLiteral("<a id='l' href=\"%1\" style='display:block;width:300px;height:80px;color:white'>open</a>"
                           "<a id='m' href=\"%2\" style='display:block;width:300px;height:80px;color:white'>next</a>")
                    .arg(link, marker));
    QVERIFY(popup);
    // The spy is connected by the signal's text, as the popup is known here just as a QWidget.
    // What it recorded stays readable after the popup is deleted.
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    QVERIFY(clickElement(popup, QStringLiteral("l")));

    if (reported) {
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-7") << QStringLiteral("click"));
        // Deletion follows the signal and may need the event loop, so it is waited for; the
        // content file must be gone by then.
        QTRY_VERIFY(popup.isNull());
        QVERIFY(!QFile::exists(contentPath));
    } else {
        // Waiting for the new title proves that the script has run; without it the count below
        // could be read before the click was handled.
        if (link.startsWith(QLatin1String("javascript:")))
            QTRY_COMPARE(js(popup, QStringLiteral("document.title")).toString(), QStringLiteral("ran"));
        QCOMPARE(spy.count(), 0);
        // The page handles clicks in order: a report of the first would come before the next one's.
        QVERIFY(popup && popup->isVisible());
        // That nothing happened cannot be waited for, so the marker is clicked next. A late report
        // of the first link would make the count 2, and an address opened for it would stand in
        // the list before the marker.
        QVERIFY(clickElement(popup, QStringLiteral("m")));
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(catcher->webUrls, QList<QUrl>() << QUrl(marker));
        // The checks below expect no opened address in these rows, but the marker has just added
        // one.
        return;
    }
    // The link's own address, never the message's target.
    if (opened)
        QCOMPARE(catcher->webUrls, QList<QUrl>() << QUrl(link));
    else
        QCOMPARE(catcher->webUrls, QList<QUrl>());
    QCOMPARE(spy.count(), reported ? 1 : 0);
}

// The page lives in its own file and may read no other: not by fetch, XMLHttpRequest,
// an image, a frame or by navigating there.
void TestWebPopup::pageCannotReadLocalFiles()
{
    // Both secrets lie beside content.html, so the relative names used in the page would find them
    // if it could read its own directory.
    QVERIFY(PopupTest::writeFile(dir->filePath(QStringLiteral("secret.txt")), "TOP-SECRET"));
    QVERIFY(PopupTest::plainImage(QSize(40, 30), Qt::red).save(dir->filePath(QStringLiteral("secret.png"))));
    // A file in an unrelated directory, asked for by its full file address, covers the case where
    // no relative path is involved.
    QTemporaryDir other;
    QVERIFY(PopupTest::writeFile(other.filePath(QStringLiteral("other.txt")), "OTHER-SECRET"));
    const QString otherUrl = QUrl::fromLocalFile(other.filePath(QStringLiteral("other.txt"))).toString();

    // done() keeps the first answer for each key and sets the title once all five are in. After 5
    // seconds the timer fills the gaps with "no answer", which differs from "blocked", so a fetch,
    // XHR or image that merely hangs fails the test.
    QPointer<QWidget> popup = openPage(QStringLiteral(R"(
<script>
var results = {};
var keys = ['fetch', 'fetchOther', 'xhr', 'img', 'frame'];
function done(k, v) { if (!(k in results)) results[k] = v; if (Object.keys(results).length == keys.length) document.title = 'done'; }
fetch('secret.txt').then(function(r) { return r.text(); }).then(function(t) { done('fetch', t); }, function() { done('fetch', 'blocked'); });
fetch('%1').then(function(r) { return r.text(); }).then(function(t) { done('fetchOther', t); }, function() { done('fetchOther', 'blocked'); });
try {
  var x = new XMLHttpRequest();
  x.onload = function() { done('xhr', x.responseText); };
  x.onerror = function() { done('xhr', 'blocked'); };
  x.open('GET', 'secret.txt'); x.send();
} catch (e) { done('xhr', 'blocked'); }
var i = new Image();
i.onload = function() { done('img', 'loaded ' + i.naturalWidth); };
i.onerror = function() { done('img', 'blocked'); };
i.src = 'secret.png';
var f = document.createElement('iframe');
f.onload = function() { try { done('frame', f.contentDocument.body.innerText); } catch (e) { done('frame', 'blocked'); } };
f.src = 'secret.txt';
document.body.appendChild(f);
setTimeout(function() { keys.forEach(function(k) { done(k, 'no answer'); }); }, 5000);
</script>)")
                                               .arg(otherUrl));
    QVERIFY(popup);
    // The limit is longer than the page's own 5 second timer, so the results are complete even
    // when an attempt never answers.
    QTRY_COMPARE_WITH_TIMEOUT(js(popup, QStringLiteral("document.title")).toString(), QStringLiteral("done"), 15000);
    const QVariantMap results = js(popup, QStringLiteral("results")).toMap();
    QCOMPARE(results.value(QStringLiteral("fetch")).toString(), QStringLiteral("blocked"));
    QCOMPARE(results.value(QStringLiteral("fetchOther")).toString(), QStringLiteral("blocked"));
    QCOMPARE(results.value(QStringLiteral("xhr")).toString(), QStringLiteral("blocked"));
    QCOMPARE(results.value(QStringLiteral("img")).toString(), QStringLiteral("blocked"));
    const QString frame = results.value(QStringLiteral("frame")).toString();
    // A refused frame may still load some document with text of its own, so the check is that the
    // secret is absent, not that the answer is "blocked".
    QVERIFY2(!frame.contains(QLatin1String("SECRET")), qPrintable(frame));

    // Nor may a script take the view to the file itself.
    js(popup, QStringLiteral("location.href = 'secret.txt'; setTimeout(function() { document.title = 'stayed'; }, 500);"));
    // The timer belongs to the present document. Had the navigation succeeded, document and timer
    // would be gone and the title would never become "stayed".
    QTRY_COMPARE(js(popup, QStringLiteral("document.title")).toString(), QStringLiteral("stayed"));
    QCOMPARE(view(popup)->url(), PopupTest::pageUrl());
    QVERIFY(catcher->webUrls.isEmpty());
}

// NEXT stands for the peer's address. Qt Test collects the rows before init() runs, when there is
// no peer yet, so the test itself fills it in.
void TestWebPopup::scriptAndFormNavigation_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("script to the web") << QStringLiteral("location.href = 'NEXT';") << true;
    QTest::newRow("form to the web") << QStringLiteral(
            "var f = document.createElement('form'); f.action = 'NEXT'; f.method = 'get';"
            " document.body.appendChild(f); f.submit();")
                                     << true;
    QTest::newRow("script to a custom scheme") << QStringLiteral("location.href = 'trvx://steal';") << false;
    QTest::newRow("script to another file") << QStringLiteral("location.href = 'file:///etc/hostname';") << false;
    QTest::newRow("form to a custom scheme")
            << QStringLiteral("var f = document.createElement('form'); f.action = 'trvx://steal'; f.method = 'get';"
                              " document.body.appendChild(f); f.submit();")
            << false;
}

// Navigation by script or form stays inside the view and reports nothing, as long as it goes to the web.
void TestWebPopup::scriptAndFormNavigation()
{
    QFETCH(QString, body);
    QFETCH(bool, allowed);
    // The peer's address is private: the page must have come from such an address to reach it.
    QPointer<QWidget> popup = openPage(QStringLiteral("<p>start</p>"), QStringLiteral("Notice"),
                                       QUrl(peer->url(QStringLiteral("/pages/content.html"))));
    QVERIFY(popup);
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    const QString nextUrl = peer->url(QStringLiteral("/next"));
    // The 800 ms timer works as in pageCannotReadLocalFiles(): in a refused row the old document
    // survives to set "stayed", while in an allowed row the wait goes on until the title is
    // "next".
    js(popup,
       QString(body).replace(QLatin1String("NEXT"), nextUrl)
               + QStringLiteral(" setTimeout(function() { document.title = 'stayed'; }, 800);"));
    if (allowed) {
        QVERIFY(peer->waitForRequests("/next", 1, 15000));
        QTRY_COMPARE_WITH_TIMEOUT(js(popup, QStringLiteral("document.title")).toString(), QStringLiteral("next"), 15000);
        // A page of the web comes through the library's relay: an address of the library's scheme, and
        // its relative addresses those of its server.
        QCOMPARE(view(popup)->url().scheme(), QStringLiteral("trv-message"));
        QVERIFY(js(popup, QStringLiteral("document.baseURI")).toString().startsWith(nextUrl));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(js(popup, QStringLiteral("document.title")).toString(), QStringLiteral("stayed"), 15000);
        QCOMPARE(view(popup)->url(), PopupTest::pageUrl());
    }
    QCOMPARE(spy.count(), 0);
    QVERIFY(catcher->webUrls.isEmpty());
    QVERIFY(popup && popup->isVisible());
}

void TestWebPopup::titleBarDragsWindow()
{
    QPointer<QWidget> popup = openPage(QStringLiteral("<p>drag me</p>"));
    QVERIFY(popup);
    popup->move(300, 200);
    // Mouse events go to the window and not to the label, so Qt itself finds the widget under the
    // point, as it does for a real pointer.
    QWindow *window = popup->windowHandle();
    // The window system may apply the move late; the positions below are reckoned from (300, 200).
    QTRY_COMPARE(window->position(), QPoint(300, 200));
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));

    // A click on the title does nothing; what it did would be done within its own handling.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 25));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(popup->pos(), QPoint(300, 200));

    // A drag moves the window with the pointer (the title starts one pixel in).
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 25));
    QTest::mouseMove(window, QPoint(280, 75));
    // The press at (200, 25) is (199, 24) within the title. Keeping that spot under the pointer
    // gives 300 + 280 - 199 = 381 and 200 + 75 - 24 = 251.
    QTRY_COMPARE(window->position(), QPoint(300 + 80 + 1, 200 + 50 + 1));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(220, 40));
    QCOMPARE(spy.count(), 0);
    QVERIFY(popup && popup->isVisible());
    QVERIFY(catcher->webUrls.isEmpty());
}

// The signal is compared right after the click, so it must be emitted while the click is handled;
// the deletion may come later and is polled.
void TestWebPopup::closeButton()
{
    QPointer<QWidget> popup = openPage(QStringLiteral("<p>close me</p>"));
    QVERIFY(popup);
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    QTest::mouseClick(popup->findChild<QPushButton *>(), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-7") << QStringLiteral("close"));
    QTRY_VERIFY(popup.isNull());
    QVERIFY(!QFile::exists(contentPath));
    QVERIFY(catcher->webUrls.isEmpty());
}

// A host that quits with both popups open: the web page goes before QtWebEngine shuts down.
void TestWebPopup::popupOpenAtExit()
{
    // Shutdown can be observed just once per process, so a separate program does it, working in
    // this test's directory.
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start(QStringLiteral(TRV_POPUP_EXIT_HOST), {dir->path()});
    QVERIFY(host.waitForStarted());
    QVERIFY(host.waitForFinished(120000));
    // A crash while shutting down shows up as CrashExit; the exit code has a meaning only after a
    // normal exit.
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    // The popups went at exit, and their files with them.
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("exit.html"))));
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("exit.png"))));
}

void TestWebPopup::centredOnScreen()
{
    QWidget *popup = openPage(QStringLiteral("<p>centred</p>"));
    QVERIFY(popup);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The available area leaves out panels and task bars, so the centre may differ from that of
    // the whole screen.
    QCOMPARE(popup->frameGeometry().center(), area.center());
    QTRY_COMPARE(popup->windowHandle()->position(), popup->pos());
}

void TestWebPopup::accessibleNames()
{
    QWidget *popup = openPage(QStringLiteral("<p>names</p>"), QStringLiteral("Spring offer"));
    QVERIFY(popup);
    QCOMPARE(popup->windowTitle(), QStringLiteral("Spring offer"));
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(popup);
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Spring offer"));
    QVERIFY(!window->text(QAccessible::Description).isEmpty());
    QAccessibleInterface *close = QAccessible::queryAccessibleInterface(popup->findChild<QPushButton *>());
    QVERIFY(close);
    QCOMPARE(close->role(), QAccessible::Button);
    // The button's name is the Chinese word for "close".
    QCOMPARE(close->text(QAccessible::Name), QStringLiteral("关闭"));
    QVERIFY(!close->text(QAccessible::Description).isEmpty());
    QAccessibleInterface *title =
            QAccessible::queryAccessibleInterface(PopupTest::childOfClass<QLabel>(popup, "TRVDragableLabel"));
    QCOMPARE(title->text(QAccessible::Name), QStringLiteral("Spring offer"));
}

// Does not use openPage(), which also shows the popup: the test needs the moment before show() to
// prove that creating the popup announces nothing. The alert must then be sent within show(), as
// it is checked without waiting.
void TestWebPopup::announcedWhenShown()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    PopupTest::AccessibleEventSpy spy;
    QVERIFY(spy.start());
    QVERIFY(PopupTest::writeFile(contentPath, QByteArray("<p>hello</p>")));
    auto popup = PopupTest::newWebPopup(QStringLiteral("msg-7"), QStringLiteral("Notice"), QString(), contentPath);
    QVERIFY(popup);
    // Added by hand, as openPage() would do, so that cleanup() deletes it.
    popups << popup;
    QVERIFY(!spy.contains(QAccessible::Alert, popup));
    popup->show();
    QVERIFY(spy.contains(QAccessible::Alert, popup));
}

// Gives the page the keyboard focus, as a click into it does.
bool TestWebPopup::focusPage(QWidget *popup)
{
    // Without an active window the application has no focus widget, and the wait at the end could
    // not succeed.
    popup->activateWindow();
    if (!QTest::qWaitForWindowActive(popup))
        return false;
    // The web view hands its input to an inner widget, its focus proxy; clicks and keys must be
    // sent there.
    QWidget *content = view(popup)->focusProxy();
    if (!content)
        return false;
    // Inside the 782 by 379 view but far from the short content at the top left, so the click
    // focuses the page without following a link or entering a field.
    QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier, QPoint(700, 300));
    return QTest::qWaitFor([&] { return QApplication::focusWidget() == content; }, 5000);
}

void TestWebPopup::tabLeavesPageForCloseButton()
{
    QPointer<QWidget> popup =
            openPage(QStringLiteral("<p><a id='only' href='http://127.0.0.1:9/x'>the one link</a></p>"));
    QVERIFY(popup);
    QVERIFY(focusPage(popup));
    auto close = popup->findChild<QPushButton *>();
    QWidget *content = view(popup)->focusProxy();

    // Tab goes through the page's link first, then leaves the page for the close button.
    QTest::keyClick(content, Qt::Key_Tab);
    // The page handles keys in its own process, so the first Tab must be seen to have reached the
    // link before the second is sent.
    QTRY_COMPARE(js(popup, QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("only"));
    QTest::keyClick(content, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), close);

    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    QTest::keyClick(close, Qt::Key_Return);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-7") << QStringLiteral("close"));
    QTRY_VERIFY(popup.isNull());
    QVERIFY(catcher->webUrls.isEmpty());
}

void TestWebPopup::escapeActsAsCloseButton_data()
{
    QTest::addColumn<bool>("inPage");
    QTest::newRow("focus in the page") << true;
    QTest::newRow("focus on the close button") << false;
}

// Escape must give the same "close" report from either place. The page holds a text field, but
// focusPage() clicks beside it, so the page as a whole has the focus.
void TestWebPopup::escapeActsAsCloseButton()
{
    QFETCH(bool, inPage);
    QPointer<QWidget> popup = openPage(QStringLiteral("<p><input id='field' value='text'></p>"));
    QVERIFY(popup);
    QVERIFY(focusPage(popup));
    QWidget *target = view(popup)->focusProxy();
    if (!inPage) {
        target = popup->findChild<QPushButton *>();
        target->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
    }
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    QTest::keyClick(target, Qt::Key_Escape);
    // Polled, unlike in closeButton(), as a key pressed in the page need not be handled before
    // keyClick() returns.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-7") << QStringLiteral("close"));
    QTRY_VERIFY(popup.isNull());
    QVERIFY(!QFile::exists(contentPath));
    QVERIFY(catcher->webUrls.isEmpty());
}

TRV_TEST_MAIN(TestWebPopup)
#include "tst_webpopup.moc"
