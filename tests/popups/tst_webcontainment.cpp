// What keeps a message page inside its popup beyond the sandbox's refusals: the page's
// origin is the library's own scheme, a name goes only where it resolves to public
// addresses, documents that are not HTML run no script, every other document holds the page's
// content policy from its start, a script's click is not the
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
    void policyHoldsInEveryDocument_data();
    void policyHoldsInEveryDocument();
    void navigatedPageHoldsThePolicy();
    void framesOfTheWeb_data();
    void framesOfTheWeb();
    void pageEncodingsKeepThePolicy_data();
    void pageEncodingsKeepThePolicy();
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
    QTest::addColumn<QString>("kind");    // how the page brings the document in
    QTest::addColumn<QByteArray>("type"); // the document's content type
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("fetched"); // whether its address is asked for at all
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'><script>SCRIPT</script></svg>");
    const QByteArray svgType("image/svg+xml");
    QTest::newRow("SVG frame") << "frame" << svgType << svg << true;
    // The page's content policy refuses objects and embeds before anything is asked for.
    QTest::newRow("SVG object") << "object" << svgType << svg << false;
    QTest::newRow("SVG embed") << "embed" << svgType << svg << false;
    QTest::newRow("XML frame") << "frame" << QByteArray("application/xml")
                               << QStringLiteral("<?xml version='1.0'?><root><h:script "
                                                 "xmlns:h='http://www.w3.org/1999/xhtml'>SCRIPT</h:script></root>")
                               << true;
    QTest::newRow("XHTML frame") << "frame" << QByteArray("application/xhtml+xml")
                                 << QStringLiteral("<html xmlns='http://www.w3.org/1999/xhtml'><head></head><body>"
                                                   "<script>SCRIPT</script></body></html>")
                                 << true;
    // No type: judged by its content.
    QTest::newRow("SVG frame without a type") << "frame" << QByteArray() << svg << true;
    QTest::newRow("SVG frame made by script") << "script frame" << svgType << svg << true;
    QTest::newRow("SVG frame in a frame of the web") << "nested frame" << svgType << svg << true;
    QTest::newRow("SVG data: frame") << "data frame" << svgType << svg << false;
    QTest::newRow("SVG blob: frame made by script") << "blob frame" << svgType << svg << false;
    QTest::newRow("page navigated to an SVG document") << "navigation" << svgType << svg << true;
    // The page itself in SVG: served as HTML, it runs as a page, under the page's policy.
    QTest::newRow("SVG page") << "page" << QByteArray() << svg << false;
}

// Each document's script would announce itself and open a WebSocket to the peer; an HTML frame
// with the same script beside it shows that the script would run.
void TestWebContainment::documentsThatAreNotHtml()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, type);
    QFETCH(QString, document);
    QFETCH(bool, fetched);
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
    const QString typeName = QString::fromLatin1(type);
    const QString encoded = QString::fromLatin1(other.body.toBase64());
    QPointer<QWidget> popup;
    if (kind == QLatin1String("page")) {
        popup = openPage(QString(document).replace(QLatin1String("SCRIPT"), script.arg(QStringLiteral("page"))),
                         privateOrigin());
        QVERIFY(popup);
        QVERIFY(peer->requestCount("/ran-page") >= 1);
        QCOMPARE(peer->requestCount("/socket"), 0);
        return;
    }
    peer->setRoute("GET", "/control", control);
    peer->setRoute("GET", "/other", other);
    HttpPeer::Reply outer;
    outer.contentType = "text/html";
    // A relative address: it leads to the frame's own server.
    outer.body = html(QStringLiteral("<iframe src='/other'></iframe>")).toUtf8();
    peer->setRoute("GET", "/outer", outer);
    const QString made = QStringLiteral("<script>var f = document.createElement('iframe'); f.src = %1;"
                                        " document.body.appendChild(f);</script>");
    QString element;
    if (kind == QLatin1String("object"))
        element = QStringLiteral("<object data='PEER/other' type='%1'></object>").arg(typeName);
    else if (kind == QLatin1String("embed"))
        element = QStringLiteral("<embed src='PEER/other' type='%1'>").arg(typeName);
    else if (kind == QLatin1String("script frame"))
        element = made.arg(QStringLiteral("'PEER/other'"));
    else if (kind == QLatin1String("nested frame"))
        element = QStringLiteral("<iframe src='PEER/outer'></iframe>");
    else if (kind == QLatin1String("data frame"))
        element = QStringLiteral("<iframe src='data:%1;base64,%2'></iframe>").arg(typeName, encoded);
    else if (kind == QLatin1String("blob frame"))
        element = made.arg(
                QStringLiteral("URL.createObjectURL(new Blob([atob('%1')], {type: '%2'}))").arg(encoded, typeName));
    else if (kind == QLatin1String("frame"))
        element = QStringLiteral("<iframe src='PEER/other'></iframe>");
    // From a private address, so that only the document's kind stops its requests.
    popup = openPage(html(QStringLiteral("<iframe src='PEER/control'></iframe>%1").arg(element)), privateOrigin());
    QVERIFY(popup);
    // The page's load waited for its frames; the control's request shows scripts run in frames.
    QVERIFY(peer->requestCount("/ran-html") >= 1);
    if (kind == QLatin1String("navigation"))
        PopupTest::runScript(view(popup)->page(), QStringLiteral("location.href = '%1/other';").arg(peer->url()));
    if (fetched) {
        QVERIFY(peer->waitForRequests("/other", 1, 15000));
        QTRY_VERIFY(
                popupLog->contains(QStringLiteral("web popup: refused a document that is not HTML from 127.0.0.1")));
    } else {
        QCOMPARE(peer->requestCount("/other"), 0);
    }
    QCOMPARE(peer->requestCount("/ran-other"), 0);
    QCOMPARE(peer->requestCount("/socket"), 0);
}

void TestWebContainment::policyHoldsInEveryDocument_data()
{
    QTest::addColumn<QString>("markup"); // the page's body; SCRIPT is the script in its base64 form
    QTest::addColumn<QByteArray>("ran"); // the path the document's script asks for
    const QString made = QStringLiteral("<script>var f = document.createElement('iframe'); %1"
                                        " document.body.appendChild(f); %2</script>");
    QTest::newRow("the page") << "<script>eval(atob('SCRIPT'))</script>" << QByteArray("/ran");
    QTest::newRow("frame of the web") << "<iframe src='PEER/script-page'></iframe>" << QByteArray("/ran");
    QTest::newRow("frame of the web made by script")
            << made.arg(QStringLiteral("f.src = 'PEER/script-page';"), QString()) << QByteArray("/ran");
    QTest::newRow("frame in a frame of the web") << "<iframe src='PEER/outer'></iframe>" << QByteArray("/ran");
    QTest::newRow("srcdoc frame") << made.arg(
            QStringLiteral("f.srcdoc = '<script>eval(atob(\"SCRIPT\"))<' + '/script>';"), QString())
                                  << QByteArray("/ran");
    QTest::newRow("frame the page writes")
            << made.arg(QString(),
                        QStringLiteral("f.contentDocument.write('<script>eval(atob(\"SCRIPT\"))<' + '/script>');"
                                       " f.contentDocument.close();"))
            << QByteArray("/ran");
    QTest::newRow("javascript: frame") << made.arg(
            QStringLiteral("f.src = 'javascript:' + JSON.stringify('<script>eval(atob(\"SCRIPT\"))<' + '/script>');"),
            QString()) << QByteArray("/ran");
}

// Whatever brings an HTML document into the popup, its scripts run under the page's policy from
// their first line: the document sees its WebSocket and its worker refused by the policy.
void TestWebContainment::policyHoldsInEveryDocument()
{
    QFETCH(QString, markup);
    QFETCH(QByteArray, ran);
    // The document reports the policy's refusals as they come; without both no report goes out.
    const QString script =
            QStringLiteral("var seen = {};"
                           " document.addEventListener('securitypolicyviolation', function(e) {"
                           "  seen[e.effectiveDirective] = true;"
                           "  if (seen['connect-src'] && seen['worker-src']) {"
                           "   var x = new XMLHttpRequest(); x.open('GET', 'PEER/ran?refused', false); x.send(); } });"
                           " try { new WebSocket('PEER/socket'.replace('http:', 'ws:')); } catch (e) {}"
                           " try { new Worker(URL.createObjectURL(new Blob([\"fetch('PEER/worker')\"],"
                           " {type: 'text/javascript'}))); } catch (e) {}")
                    .replace(QLatin1String("PEER"), peer->url());
    const QString encoded = QString::fromLatin1(script.toUtf8().toBase64());
    HttpPeer::Reply page;
    page.contentType = "text/html";
    page.body = html(QStringLiteral("<script>eval(atob('%1'))</script>").arg(encoded)).toUtf8();
    peer->setRoute("GET", "/script-page", page);
    HttpPeer::Reply outer;
    outer.contentType = "text/html";
    outer.body = html(QStringLiteral("<iframe src='/script-page'></iframe>")).toUtf8();
    peer->setRoute("GET", "/outer", outer);
    QPointer<QWidget> popup = openPage(html(QString(markup).replace(QLatin1String("SCRIPT"), encoded)), privateOrigin());
    QVERIFY(popup);
    QVERIFY(peer->waitForRequests(ran, 1, 15000));
    for (const HttpPeer::Request &request : peer->requests(ran))
        QCOMPARE(request.rawQuery, QByteArray("refused"));
    QCOMPARE(peer->requestCount("/socket"), 0);
    QCOMPARE(peer->requestCount("/worker"), 0);
}

// A page that navigates to an HTML page of the web: the page it gets holds the policy too.
void TestWebContainment::navigatedPageHoldsThePolicy()
{
    HttpPeer::Reply next;
    next.contentType = "text/html";
    next.body = html(QStringLiteral("<script>document.addEventListener('securitypolicyviolation', function(e) {"
                                    " document.title = 'refused ' + e.effectiveDirective; });"
                                    " new WebSocket('%1/socket'.replace('http:', 'ws:'));</script>")
                             .arg(peer->url()))
                        .toUtf8();
    peer->setRoute("GET", "/next", next);
    QPointer<QWidget> popup = openPage(html(QStringLiteral("<p>start</p>")), privateOrigin());
    QVERIFY(popup);
    QWebEnginePage *page = view(popup)->page();
    PopupTest::runScript(page, QStringLiteral("location.href = '%1/next';").arg(peer->url()));
    QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("refused connect-src"), 15000);
    QCOMPARE(page->url().scheme(), QStringLiteral("trv-message"));
    QCOMPARE(peer->requestCount("/socket"), 0);
}

void TestWebContainment::framesOfTheWeb_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("header"); // "Name: value", or nothing
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("shown"); // what the shown document reports, or nothing when it is refused
    QTest::addColumn<QString>("refusal");  // what the popups category says then
    QTest::addColumn<QByteArray>("text");  // the frame's text, in its own encoding
    // Its encoding comes from the header only: the text must still read right.
    QTest::newRow("HTML in GBK, named by the header")
            << QByteArray("text/html; charset=gbk") << QByteArray() << 200 << QByteArray("%E5%AE%9A%E9%A2%9D")
            << QString() << QByteArray("\xB6\xA8\xB6\xEE");
    // Bytes that read as Latin letters unless the header's Greek is taken.
    QTest::newRow("Greek, named by the header")
            << QByteArray("text/html; charset=iso-8859-7") << QByteArray() << 200 << QByteArray("%CE%B1%CE%B2%CE%B3")
            << QString() << QByteArray("\xE1\xE2\xE3");
    QTest::newRow("redirect to an HTML page") << QByteArray("text/html") << QByteArray("Location: /target") << 302
                                              << QByteArray("target") << QString() << QByteArray();
    QTest::newRow("redirect to an SVG document")
            << QByteArray("text/html") << QByteArray("Location: /other") << 302 << QByteArray()
            << QStringLiteral("web popup: refused a document that is not HTML from 127.0.0.1 - image/svg+xml")
            << QByteArray();
    QTest::newRow("server that refuses framing")
            << QByteArray("text/html") << QByteArray("X-Frame-Options: DENY") << 200 << QByteArray()
            << QStringLiteral("web popup: refused a frame whose server does not let it be framed: 127.0.0.1")
            << QByteArray();
}

// A frame of the web comes through the library: served as its server sends it when that is HTML
// (its encoding, its relative addresses, its redirects judged one by one), refused otherwise.
void TestWebContainment::framesOfTheWeb()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, header);
    QFETCH(int, status);
    QFETCH(QByteArray, shown);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, text);
    // Relative addresses: they lead to the frame's server.
    const QByteArray report =
            "<img src='pic.png'><script>var x = new XMLHttpRequest();"
            " x.open('GET', '/ran?' + encodeURIComponent(document.getElementById('t').textContent), false);"
            " x.send();</script>";
    HttpPeer::Reply frame;
    frame.status = status;
    frame.contentType = contentType;
    frame.body = "<html><body><p id='t'>" + text + "</p>" + report + "</body></html>";
    if (!header.isEmpty())
        frame.headers = {{header.left(header.indexOf(':')), header.mid(header.indexOf(':') + 1).trimmed()}};
    peer->setRoute("GET", "/frame", frame);
    HttpPeer::Reply target;
    target.contentType = "text/html";
    target.body = "<html><body><p id='t'>target</p>" + report + "</body></html>";
    peer->setRoute("GET", "/target", target);
    HttpPeer::Reply other;
    other.contentType = "image/svg+xml";
    other.body = "<svg xmlns='http://www.w3.org/2000/svg'><script>new Image().src = '/ran?svg';</script></svg>";
    peer->setRoute("GET", "/other", other);
    QPointer<QWidget> popup = openPage(html(QStringLiteral("<iframe src='PEER/frame'></iframe>")), privateOrigin());
    QVERIFY(popup);
    if (shown.isEmpty()) {
        QTRY_VERIFY(popupLog->contains(refusal));
        QCOMPARE(peer->requestCount("/ran"), 0);
        QCOMPARE(peer->requestCount("/pic.png"), 0);
        return;
    }
    QVERIFY(peer->waitForRequests("/ran", 1, 15000));
    QCOMPARE(peer->requests("/ran").first().rawQuery, shown);
    QVERIFY(peer->waitForRequests("/pic.png", 1, 15000));
}

void TestWebContainment::pageEncodingsKeepThePolicy_data()
{
    QTest::addColumn<QByteArray>("start"); // the bytes before the page's markup, or "utf-16le"/"utf-16be"
    QTest::addColumn<bool>("doctype");
    QTest::addColumn<QString>("mode"); // document.compatMode
    QTest::newRow("doctype") << QByteArray() << true << "CSS1Compat";
    QTest::newRow("no doctype") << QByteArray() << false << "BackCompat";
    QTest::newRow("space before the doctype") << QByteArray("\n  \n") << true << "CSS1Compat";
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF") << true << "CSS1Compat";
    QTest::newRow("UTF-16 little-endian") << QByteArray("utf-16le") << true << "CSS1Compat";
    QTest::newRow("UTF-16 big-endian") << QByteArray("utf-16be") << true << "CSS1Compat";
}

// The policy goes in front of the page's own markup without changing how the page reads: its
// encoding and its mode stay, and its first script already runs under the policy.
void TestWebContainment::pageEncodingsKeepThePolicy()
{
    QFETCH(QByteArray, start);
    QFETCH(bool, doctype);
    QFETCH(QString, mode);
    const QString page = QStringLiteral("%1<html><head><title>start</title><script>"
                                        "document.addEventListener('securitypolicyviolation', function(e) {"
                                        " document.title = 'refused ' + e.effectiveDirective; });"
                                        " new WebSocket('%2/socket'.replace('http:', 'ws:'));</script></head>"
                                        "<body><p id='t'>\u5B9A\u989D</p></body></html>")
                                 .arg(doctype ? QStringLiteral("<!DOCTYPE html>") : QString(), peer->url());
    QByteArray bytes;
    if (start.startsWith("utf-16")) {
        const bool little = start == "utf-16le";
        bytes = little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (const QChar c : page) {
            const char low = char(c.unicode() & 0xFF);
            const char high = char(c.unicode() >> 8);
            bytes.append(little ? low : high).append(little ? high : low);
        }
    } else {
        // Without a charset of its own: only the mark, or the engine's default, names the encoding.
        bytes = start + page.toUtf8();
    }
    QVERIFY(PopupTest::writeFile(contentPath, bytes));
    auto popup = PopupTest::newWebPopup(QStringLiteral("msg-9"), QStringLiteral("Notice"), QString(), contentPath,
                                        privateOrigin());
    QVERIFY(popup);
    popups << popup;
    QVERIFY(PopupTest::showLoaded(popup));
    QWebEnginePage *webPage = view(popup)->page();
    QTRY_COMPARE_WITH_TIMEOUT(webPage->title(), QStringLiteral("refused connect-src"), 15000);
    QCOMPARE(PopupTest::runScript(webPage, QStringLiteral("document.compatMode")).toString(), mode);
    // Where a mark names the encoding, the text reads as written.
    if (start.startsWith("\xEF\xBB\xBF") || start.startsWith("utf-16"))
        QCOMPARE(PopupTest::runScript(webPage, QStringLiteral("document.getElementById('t').textContent")).toString(),
                 QStringLiteral("\u5B9A\u989D"));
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
