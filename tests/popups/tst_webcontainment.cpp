// What keeps a message page inside its popup beyond the sandbox's refusals: the page's
// origin is the library's own scheme, a name goes only where it resolves to public
// addresses, documents that are not HTML run no script, a script's click is not the
// user's, and a page that grows the host or stops answering is closed by the library.
//
// The program runs itself inside a mount namespace of its own whose /etc/hosts also names
// adv.example.org as 127.0.0.1, so that a public-looking name reaches the peer on this
// machine; where the namespace cannot be made, the test that needs it is skipped.

#include "HttpPeer.h"
#include "MessageCapture.h"
#include "PopupTestSupport.h"
#include "TestEnvironment.h"
#include "WebPageSupport.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

const char kRebound[] = "adv.example.org";

//! The name resolves to 127.0.0.1 here, as a rebinding name would.
bool nameReboundHere()
{
    const QList<QHostAddress> addresses = QHostInfo::fromName(QString::fromLatin1(kRebound)).addresses();
    return addresses.size() == 1 && addresses.first() == QHostAddress(QHostAddress::LocalHost);
}

} // namespace

class TestWebContainment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pageHasAnOriginOfItsOwn();
    void namesThatResolveToPrivateAddresses_data();
    void namesThatResolveToPrivateAddresses();
    void documentsThatAreNotHtml_data();
    void documentsThatAreNotHtml();
    void scriptClickIsNotTheUsers();
    void pageThatCostsTheHostIsClosed_data();
    void pageThatCostsTheHostIsClosed();

private:
    //! A popup on \a content (PEER replaced by the peer's address), shown and loaded; \a setUp runs before it is shown.
    QWidget *openPage(const QString &content, const QUrl &origin, const std::function<void(QWidget *)> &setUp = {});
    QUrl privateOrigin() const { return QUrl(peer->url(QStringLiteral("/pages/content.html"))); }
    static QUrl publicOrigin() { return QUrl(QStringLiteral("https://cdn.example.com/pages/content.html")); }
    static QWebEngineView *view(QWidget *popup) { return popup->findChild<QWebEngineView *>(); }
    static QString html(const QString &body)
    {
        return QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'><title>start</title></head>"
                              "<body style='margin:0'>%1</body></html>")
                .arg(body);
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PopupTest::UrlCatcher> catcher;
    std::unique_ptr<HttpPeer> peer;
    std::unique_ptr<TrvTest::MessageCapture> popupLog;
    QString contentPath;
    QList<QPointer<QWidget>> popups;
};

void TestWebContainment::initTestCase()
{
    catcher.reset(new PopupTest::UrlCatcher);
    popupLog.reset(new TrvTest::MessageCapture("trv.operationmessage.popups", {}, TrvTest::MessageCapture::HandOnOthers));
}

void TestWebContainment::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    contentPath = dir->filePath(QStringLiteral("content.html"));
    peer.reset(new HttpPeer);
    catcher->clear();
    popupLog->clear();
}

void TestWebContainment::cleanup()
{
    PopupTest::deletePopups(popups);
    peer.reset();
    QCOMPARE(catcher->otherUrls, QList<QUrl>());
}

QWidget *TestWebContainment::openPage(const QString &content, const QUrl &origin, const std::function<void(QWidget *)> &setUp)
{
    if (!PopupTest::writeFile(contentPath, QString(content).replace(QLatin1String("PEER"), peer->url()).toUtf8()))
        return nullptr;
    auto popup = PopupTest::newWebPopup(QStringLiteral("msg-9"), QStringLiteral("Notice"), QString(), contentPath, origin);
    if (!popup)
        return nullptr;
    popups << popup;
    if (setUp)
        setUp(popup);
    return PopupTest::showLoaded(popup) ? popup : nullptr;
}

// Not file:, on both builds, and without the exemption a local page would need on Qt 6.
void TestWebContainment::pageHasAnOriginOfItsOwn()
{
    QPointer<QWidget> popup = openPage(html(QStringLiteral("<p>news</p>")), publicOrigin());
    QVERIFY(popup);
    QWebEnginePage *page = view(popup)->page();
    QCOMPARE(page->url(), PopupTest::pageUrl());
    QCOMPARE(PopupTest::runScript(page, QStringLiteral("location.origin")).toString(), QStringLiteral("trv-message://page"));
    QVERIFY(!page->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
    QVERIFY(!page->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
    // The scheme serves the page and nothing else.
    QCOMPARE(PopupTest::runScript(page, QStringLiteral("document.body.innerText")).toString(), QStringLiteral("news"));
}

void TestWebContainment::namesThatResolveToPrivateAddresses_data()
{
    QTest::addColumn<bool>("fromPrivateOrigin");
    QTest::newRow("public page") << false;
    // The control: the page from a private address keeps it, and the name does reach the peer.
    QTest::newRow("page from a private address") << true;
}

// A picture, a fetch, a frame and a navigation to a public-looking name that answers 127.0.0.1.
void TestWebContainment::namesThatResolveToPrivateAddresses()
{
    if (!nameReboundHere())
        QSKIP("no mount namespace of its own: adv.example.org does not resolve to 127.0.0.1 here");
    QFETCH(bool, fromPrivateOrigin);
    HttpPeer::Reply shared;
    shared.contentType = "text/plain";
    shared.body = "account 4711";
    shared.headers = {{"Access-Control-Allow-Origin", "*"}};
    peer->setRoute("GET", "/shared", shared);
    const QString target = QStringLiteral("http://%1:%2").arg(QLatin1String(kRebound)).arg(peer->port());
    // The fetch's answer goes into the title: a page that reads it could send it anywhere.
    const QString body = QStringLiteral(R"JS(
<img src='TARGET/img.png'>
<iframe src='TARGET/frame'></iframe>
<script>
fetch('TARGET/shared').then(function(r) { return r.text(); }).then(
    function(t) { document.title = 'fetch ' + t; }, function() { document.title = 'fetch refused'; });
</script>)JS")
                                 .replace(QLatin1String("TARGET"), target);
    QPointer<QWidget> popup = openPage(html(body), fromPrivateOrigin ? privateOrigin() : publicOrigin());
    QVERIFY(popup);
    QWebEnginePage *page = view(popup)->page();
    if (fromPrivateOrigin) {
        for (const QByteArray &path : {QByteArray("/img.png"), QByteArray("/shared"), QByteArray("/frame")})
            QVERIFY2(peer->waitForRequests(path, 1, 15000), path.constData());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("fetch account 4711"), 15000);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("fetch refused"), 15000);
    const auto refusals = [this] {
        return popupLog->texts().filter(QStringLiteral("web popup: blocked a request to adv.example.org")).size();
    };
    QTRY_COMPARE(refusals(), 3);
    QVERIFY(popupLog->contains(QStringLiteral("the name resolves to the private address 127.0.0.1")));
    // The navigation too: a fourth refusal, and the page stays where it was.
    PopupTest::runScript(page, QStringLiteral("location.href = '%1/next';").arg(target));
    QTRY_COMPARE(refusals(), 4);
    QCOMPARE(peer->requestCount(), 0);
    QCOMPARE(page->url(), PopupTest::pageUrl());
}

void TestWebContainment::documentsThatAreNotHtml_data()
{
    QTest::addColumn<QString>("kind");    // frame, object or page
    QTest::addColumn<QByteArray>("type"); // the frame's content type
    QTest::addColumn<QString>("document");
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'><script>SCRIPT</script></svg>");
    QTest::newRow("SVG frame") << "frame" << QByteArray("image/svg+xml") << svg;
    QTest::newRow("SVG object") << "object" << QByteArray("image/svg+xml") << svg;
    QTest::newRow("XML frame") << "frame" << QByteArray("application/xml")
                               << QStringLiteral("<?xml version='1.0'?><root><h:script "
                                                 "xmlns:h='http://www.w3.org/1999/xhtml'>SCRIPT</h:script></root>");
    QTest::newRow("XHTML frame") << "frame" << QByteArray("application/xhtml+xml")
                                 << QStringLiteral("<html xmlns='http://www.w3.org/1999/xhtml'><head></head><body>"
                                                   "<script>SCRIPT</script></body></html>");
    // The page itself in SVG: served as HTML, it runs as a page, under the page's policy.
    QTest::newRow("SVG page") << "page" << QByteArray() << svg;
}

// Each document's script would announce itself and open a WebSocket to the peer; an HTML frame
// with the same script beside it shows that the script would run.
void TestWebContainment::documentsThatAreNotHtml()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, type);
    QFETCH(QString, document);
    // A synchronous request: sent before the document, and so the page, can finish loading.
    const QString script = QStringLiteral("try { var x = new XMLHttpRequest(); x.open('GET', 'PEER/ran-%1', false);"
                                          " x.send(); } catch (e) {}"
                                          " try { new WebSocket('PEER/socket'.replace('http:', 'ws:')); } catch (e) {}")
                                   .replace(QLatin1String("PEER"), peer->url());
    HttpPeer::Reply control;
    control.contentType = "text/html";
    control.body = html(QStringLiteral("<script>%1</script>").arg(script.arg(QStringLiteral("html")))).toUtf8();
    HttpPeer::Reply other;
    other.contentType = type;
    other.body = QString(document).replace(QLatin1String("SCRIPT"), script.arg(QStringLiteral("other"))).toUtf8();
    QPointer<QWidget> popup;
    if (kind == QLatin1String("page")) {
        popup = openPage(QString(document).replace(QLatin1String("SCRIPT"), script.arg(QStringLiteral("page"))),
                         privateOrigin());
        QVERIFY(popup);
        QVERIFY(peer->requestCount("/ran-page") >= 1);
    } else {
        peer->setRoute("GET", "/control", control);
        peer->setRoute("GET", "/other", other);
        const QString element = kind == QLatin1String("object")
                ? QStringLiteral("<object id='o' data='PEER/other' type='%1'></object>").arg(QString::fromLatin1(type))
                : QStringLiteral("<iframe id='o' src='PEER/other'></iframe>");
        // From a private address, so that only the document's kind stops its requests.
        popup = openPage(html(QStringLiteral("<iframe src='PEER/control'></iframe>%1").arg(element)), privateOrigin());
        QVERIFY(popup);
        // The page's load waited for both frames; the control's request shows scripts run in frames.
        QVERIFY(peer->requestCount("/other") >= 1);
        QVERIFY(peer->requestCount("/ran-html") >= 1);
        QCOMPARE(peer->requestCount("/ran-other"), 0);
    }
    QCOMPARE(peer->requestCount("/socket"), 0);
}

// A script's a.click() on a link, then the user's own click on another: only the second counts.
void TestWebContainment::scriptClickIsNotTheUsers()
{
    const QString offer = QStringLiteral("http://127.0.0.1:9/offer");
    const QString marker = QStringLiteral("http://127.0.0.1:9/marker");
    QPointer<QWidget> popup =
            openPage(html(QStringLiteral("<a id='l' href='%1' style='display:block;width:300px;height:80px'>offer</a>"
                                         "<a id='m' href='%2' style='display:block;width:300px;height:80px'>next</a>"
                                         "<script>setTimeout(function() { document.getElementById('l').click();"
                                         " document.title = 'clicked'; }, 200);</script>")
                                  .arg(offer, marker)),
                     publicOrigin());
    QVERIFY(popup);
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    QWebEnginePage *page = view(popup)->page();
    QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("clicked"), 15000);
    // The page handles clicks in order: a report of the script's would come before the user's.
    QVERIFY(PopupTest::clickElement(view(popup), QStringLiteral("m")));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-9") << QStringLiteral("click"));
    QCOMPARE(catcher->webUrls, QList<QUrl>() << QUrl(marker));
}

void TestWebContainment::pageThatCostsTheHostIsClosed_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("why");
    // 32 MiB Blobs, kept, up to 960 MiB, against a bound of 128 MiB.
    QTest::newRow("Blobs") << QStringLiteral("var keep = []; function more() {"
                                             " keep.push(new Blob([new Uint8Array(32 << 20).fill(7)]));"
                                             " document.title = 'blobs ' + keep.length;"
                                             " if (keep.length < 30) setTimeout(more, 50); } more();")
                           << true << QStringLiteral("the host's memory grew by");
    QTest::newRow("endless script") << QStringLiteral("setTimeout(function() { document.title = 'looping';"
                                                      " while (true) {} }, 100);")
                                    << true << QStringLiteral("the page did not answer for more than 1000 ms");
    // Busy, but between its slices it answers: it stays.
    QTest::newRow("busy but answering") << QStringLiteral(
            "var n = 0; var t = setInterval(function() { var end = Date.now() + 300;"
            " while (Date.now() < end) {} if (++n == 10) { clearInterval(t); document.title = 'finished'; } }, 350);")
                                        << false << QString();
}

// The popup closes, by the library's own decision: no "close" is reported, and the popups category says why.
void TestWebContainment::pageThatCostsTheHostIsClosed()
{
    QFETCH(QString, script);
    QFETCH(bool, closed);
    QFETCH(QString, why);
    QPointer<QWidget> popup =
            openPage(html(QStringLiteral("<script>%1</script>").arg(script)), publicOrigin(), [](QWidget *p) {
                QVERIFY(p->setProperty("memoryGrowthBound", qint64(128) << 20));
                QVERIFY(p->setProperty("unresponsiveBound", 1000));
            });
    QVERIFY(popup);
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    if (closed) {
        QTRY_VERIFY_WITH_TIMEOUT(popup.isNull(), 30000);
        QCOMPARE(spy.count(), 0);
        QVERIFY(popupLog->contains(QStringLiteral("web popup: message msg-9 closed by the library: ") + why));
        QVERIFY(!QFile::exists(contentPath));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(view(popup)->page()->title(), QStringLiteral("finished"), 30000);
        QVERIFY(popup && popup->isVisible());
        QVERIFY(!popupLog->contains(QStringLiteral("closed by the library")));
    }
}

// Runs itself again inside a mount namespace whose /etc/hosts names adv.example.org as 127.0.0.1;
// the machine's own file is not touched. Without unshare, or where it is refused, it runs as it is.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("TRV_OWN_HOSTS") && !qEnvironmentVariableIsSet("TRV_NO_OWN_HOSTS")) {
        QFile machine(QStringLiteral("/etc/hosts"));
        QByteArray hosts = machine.open(QIODevice::ReadOnly) ? machine.read(1 << 20) : QByteArray();
        hosts += "\n127.0.0.1 " + QByteArray(kRebound) + "\n";
        const QString path = QDir::temp().filePath(QStringLiteral("trv-hosts-%1").arg(getpid()));
        QFile own(path);
        if (std::system("unshare -rm true >/dev/null 2>&1") == 0 && own.open(QIODevice::WriteOnly)
            && own.write(hosts) == hosts.size()) {
            own.close();
            qputenv("TRV_OWN_HOSTS", QFile::encodeName(path));
            std::vector<char *> args{const_cast<char *>("unshare"),
                                     const_cast<char *>("-rm"),
                                     const_cast<char *>("--"),
                                     const_cast<char *>("sh"),
                                     const_cast<char *>("-c"),
                                     const_cast<char *>("mount --bind \"$TRV_OWN_HOSTS\" /etc/hosts 2>/dev/null;"
                                                        " rm -f \"$TRV_OWN_HOSTS\"; exec \"$0\" \"$@\"")};
            for (int i = 0; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            execvp("unshare", args.data());
            QFile::remove(path);
        }
    }
    // The engine's own resolver does not read the hosts file: it is told the same answer, as an
    // argument of the application (where the engine takes it from), not of the test.
    QByteArray rule = "--host-resolver-rules=MAP " + QByteArray(kRebound) + " 127.0.0.1";
    std::vector<char *> appArgs(argv, argv + argc);
    appArgs.push_back(rule.data());
    int appArgc = int(appArgs.size());
    appArgs.push_back(nullptr);
    TrvTest::prepareProcess("TestWebContainment");
    QApplication app(appArgc, appArgs.data());
    TestWebContainment tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_webcontainment.moc"
