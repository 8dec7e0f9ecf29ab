// The pure rules behind the popups' sandbox: which addresses a message page may not
// reach, which pictures are too large to decode, and which pages are HTML.

#include "PopupTestSupport.h"
#include "TestEnvironment.h"
#include "TRVAddressRule.h"
#include "TRVPageKind.h"
#include "TRVPictureBound.h"

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

class TestPopupRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void privateHosts_data();
    void privateHosts();
    void privateUrls_data();
    void privateUrls();

    void pictureBound_data();
    void pictureBound();

    void pageKind_data();
    void pageKind();
};

void TestPopupRules::privateHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("isPrivate");

    // IPv4: every private, loopback, link-local and "this network" range, at both ends and just outside.
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("127.255.255.254") << "127.255.255.254" << true;
    QTest::newRow("128.0.0.1") << "128.0.0.1" << false;
    QTest::newRow("10.0.0.1") << "10.0.0.1" << true;
    QTest::newRow("10.255.255.255") << "10.255.255.255" << true;
    QTest::newRow("11.0.0.1") << "11.0.0.1" << false;
    QTest::newRow("9.255.255.255") << "9.255.255.255" << false;
    QTest::newRow("172.16.0.1") << "172.16.0.1" << true;
    QTest::newRow("172.31.255.255") << "172.31.255.255" << true;
    QTest::newRow("172.15.255.255") << "172.15.255.255" << false;
    QTest::newRow("172.32.0.0") << "172.32.0.0" << false;
    QTest::newRow("192.168.1.1") << "192.168.1.1" << true;
    QTest::newRow("192.169.0.1") << "192.169.0.1" << false;
    QTest::newRow("169.254.169.254") << "169.254.169.254" << true;
    QTest::newRow("169.255.0.1") << "169.255.0.1" << false;
    QTest::newRow("0.0.0.0") << "0.0.0.0" << true;
    QTest::newRow("0.1.2.3") << "0.1.2.3" << true;
    QTest::newRow("100.64.0.1 (shared)") << "100.64.0.1" << true;
    QTest::newRow("100.128.0.1") << "100.128.0.1" << false;
    QTest::newRow("255.255.255.255") << "255.255.255.255" << true;
    QTest::newRow("8.8.8.8") << "8.8.8.8" << false;
    QTest::newRow("203.0.113.7") << "203.0.113.7" << false;
    // The forms a URL parser folds into 127.0.0.1.
    QTest::newRow("127.1") << "127.1" << true;
    QTest::newRow("2130706433") << "2130706433" << true;
    QTest::newRow("0x7f.0.0.1") << "0x7f.0.0.1" << true;

    // IPv6.
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("[::1]") << "[::1]" << true;
    QTest::newRow("::") << "::" << true;
    QTest::newRow("fc00::1") << "fc00::1" << true;
    QTest::newRow("fdff:ffff::1") << "fdff:ffff::1" << true;
    QTest::newRow("fe80::1") << "fe80::1" << true;
    QTest::newRow("fe80::1%eth0") << "fe80::1%eth0" << true;
    QTest::newRow("febf::1") << "febf::1" << true;
    QTest::newRow("fec0::1 (site-local)") << "fec0::1" << true;
    QTest::newRow("2001:db8::1") << "2001:db8::1" << false;
    QTest::newRow("2a00:1450::1") << "2a00:1450::1" << false;
    QTest::newRow("fbff::1") << "fbff::1" << false;
    QTest::newRow("ff02::1") << "ff02::1" << false;
    // IPv4 inside IPv6 leads to the IPv4 address.
    QTest::newRow("::ffff:127.0.0.1") << "::ffff:127.0.0.1" << true;
    QTest::newRow("::ffff:7f00:1") << "::ffff:7f00:1" << true;
    QTest::newRow("::ffff:192.168.0.1") << "::ffff:192.168.0.1" << true;
    QTest::newRow("::ffff:8.8.8.8") << "::ffff:8.8.8.8" << false;
    QTest::newRow("::127.0.0.1 (compatible)") << "::127.0.0.1" << true;
    QTest::newRow("::10.1.2.3 (compatible)") << "::10.1.2.3" << true;
    QTest::newRow("64:ff9b::10.0.0.1 (NAT64)") << "64:ff9b::10.0.0.1" << true;
    QTest::newRow("64:ff9b::8.8.8.8 (NAT64)") << "64:ff9b::8.8.8.8" << false;

    // Names.
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("LOCALHOST.") << "LOCALHOST." << true;
    QTest::newRow("api.localhost") << "api.localhost" << true;
    QTest::newRow("one label") << "router" << true;
    QTest::newRow("printer.local") << "printer.local" << true;
    QTest::newRow("nas.home.arpa") << "nas.home.arpa" << true;
    QTest::newRow("wiki.internal") << "wiki.internal" << true;
    QTest::newRow("box.lan") << "box.lan" << true;
    QTest::newRow("no host") << "" << true;
    QTest::newRow("cdn.example.com") << "cdn.example.com" << false;
    QTest::newRow("localhost.example.com") << "localhost.example.com" << false;
    QTest::newRow("mylocalhost.com") << "mylocalhost.com" << false;
    QTest::newRow("local.example.org") << "local.example.org" << false;
    QTest::newRow("127.0.0.1.example.com") << "127.0.0.1.example.com" << false;
}

void TestPopupRules::privateHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, isPrivate);
    QCOMPARE(TRVAddressRule::isPrivateHost(host), isPrivate);
    QHostAddress address;
    if (address.setAddress(host))
        QCOMPARE(TRVAddressRule::isPrivateAddress(address), isPrivate);
}

void TestPopupRules::privateUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("isPrivate");
    QTest::newRow("http loopback") << "http://127.0.0.1:8080/a.png" << true;
    QTest::newRow("https private") << "https://10.1.2.3/page.html" << true;
    QTest::newRow("ws loopback") << "ws://localhost:9000/socket" << true;
    QTest::newRow("wss IPv6") << "wss://[::1]/socket" << true;
    QTest::newRow("IPv4-mapped") << "http://[::ffff:127.0.0.1]:80/" << true;
    QTest::newRow("decimal host") << "http://2130706433/x" << true;
    QTest::newRow("user info does not hide the host") << "http://example.com@127.0.0.1/" << true;
    QTest::newRow("public host") << "https://cdn.example.com/pages/offer.html" << false;
    QTest::newRow("public address") << "http://203.0.113.7/x.html" << false;
    QTest::newRow("private name in the path only") << "https://cdn.example.com/127.0.0.1/localhost" << false;
    // Not a network request at all.
    QTest::newRow("data") << "data:text/plain,hi" << false;
    QTest::newRow("file") << "file:///tmp/page.html" << false;
    QTest::newRow("no address") << "" << false;
}

void TestPopupRules::privateUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, isPrivate);
    QCOMPARE(TRVAddressRule::isPrivateUrl(QUrl(url)), isPrivate);
}

void TestPopupRules::pictureBound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("declared");
    QTest::addColumn<bool>("shown");

    using PopupTest::gifDeclaring;
    using PopupTest::pngDeclaring;
    QTest::newRow("PNG 20000 x 20000") << pngDeclaring(QSize(20000, 20000)) << QSize(20000, 20000) << false;
    QTest::newRow("PNG 8193 x 16, one side too long") << pngDeclaring(QSize(8193, 16)) << QSize(8193, 16) << false;
    QTest::newRow("PNG 8192 x 8192, too many pixels") << pngDeclaring(QSize(8192, 8192)) << QSize(8192, 8192) << false;
    QTest::newRow("PNG 8192 x 2048, the pixel bound") << pngDeclaring(QSize(8192, 2048)) << QSize(8192, 2048) << true;
    QTest::newRow("PNG 8192 x 2049") << pngDeclaring(QSize(8192, 2049)) << QSize(8192, 2049) << false;
    QTest::newRow("PNG 784 x 430") << pngDeclaring(QSize(784, 430)) << QSize(784, 430) << true;
    // A GIF's frames are drawn on its logical screen, whatever size its frames say.
    QTest::newRow("GIF 16000 x 16000 screen, 1 x 1 frame")
            << gifDeclaring(QSize(16000, 16000)) << QSize(16000, 16000) << false;
    QTest::newRow("GIF 100 x 100 screen") << gifDeclaring(QSize(100, 100)) << QSize(100, 100) << true;
    // ... and a frame larger than the screen is cut to it.
    QTest::newRow("GIF frame wider than its screen") << gifDeclaring(QSize(10, 10), QSize(9000, 1)) << QSize(10, 10) << true;
    QTest::newRow("not a picture") << QByteArray("<html>not a picture</html>") << QSize() << false;
    QTest::newRow("empty file") << QByteArray() << QSize() << false;
    QTest::newRow("PNG declaring 0 x 0") << pngDeclaring(QSize(0, 0)) << QSize() << false;
}

void TestPopupRules::pictureBound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, declared);
    QFETCH(bool, shown);

    QBuffer buffer(&bytes);
    QCOMPARE(TRVPictureBound::declaredSize(&buffer), declared);

    // By content, under any name: a GIF called .png is drawn on its screen all the same.
    QTemporaryDir dir;
    for (const QString &name : {QStringLiteral("a.png"), QStringLiteral("a.gif"), QStringLiteral("a")}) {
        const QString path = dir.filePath(name);
        QVERIFY(PopupTest::writeFile(path, bytes));
        QString why;
        QCOMPARE(TRVPictureBound::canShow(path, &why), shown);
        QCOMPARE(why.isEmpty(), shown);
        if (!shown && declared.isValid())
            QVERIFY2(why.contains(QStringLiteral("%1 x %2").arg(declared.width()).arg(declared.height())), qPrintable(why));
    }
}

void TestPopupRules::pageKind_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    QTest::newRow("doctype") << QByteArray("<!DOCTYPE html><html><body>x</body></html>") << int(TRVPageKind::Html);
    QTest::newRow("upper case, no doctype") << QByteArray("<HTML><BODY>x</BODY></HTML>") << int(TRVPageKind::Html);
    QTest::newRow("BOM, comment, body") << QByteArray("\xEF\xBB\xBF \n<!-- saved --><body>x</body>")
                                        << int(TRVPageKind::Html);
    QTest::newRow("fragment") << QByteArray("<div>x</div>") << int(TRVPageKind::Html);
    QTest::newRow("XHTML with prolog") << QByteArray(
            "<?xml version='1.0'?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"\">"
            "<html xmlns='http://www.w3.org/1999/xhtml'><body/></html>")
                                       << int(TRVPageKind::Html);
    QTest::newRow("UTF-16 page") << QByteArray("\xFF\xFE<\0h\0t\0m\0l\0>\0", 14) << int(TRVPageKind::Html);
    QTest::newRow("SVG") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'><script>x()</script></svg>")
                         << int(TRVPageKind::Svg);
    QTest::newRow("SVG with prolog and doctype")
            << QByteArray("<?xml version='1.0'?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"\"><svg/>")
            << int(TRVPageKind::Svg);
    QTest::newRow("SVG with prefix") << QByteArray("<s:svg xmlns:s='http://www.w3.org/2000/svg'/>")
                                     << int(TRVPageKind::Svg);
    QTest::newRow("UTF-16 SVG") << QByteArray("\xFE\xFF\0<\0s\0v\0g\0>", 12) << int(TRVPageKind::Svg);
    QTest::newRow("XML with an HTML script") << QByteArray(
            "<?xml version='1.0'?><root><h:script xmlns:h='http://www.w3.org/1999/xhtml'>x()</h:script></root>")
                                             << int(TRVPageKind::Xml);
    QTest::newRow("XML of an HTML-named root") << QByteArray("<?xml version='1.0'?><div/>") << int(TRVPageKind::Xml);
    QTest::newRow("unknown root") << QByteArray("<feed><entry/></feed>") << int(TRVPageKind::Xml);
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << int(TRVPageKind::Binary);
    QTest::newRow("text") << QByteArray("just text <b>bold</b>") << int(TRVPageKind::NoMarkup);
    QTest::newRow("empty") << QByteArray() << int(TRVPageKind::NoMarkup);
    QTest::newRow("unclosed comment") << QByteArray("<!-- <html>") << int(TRVPageKind::NoMarkup);
    QTest::newRow("markup beyond the first bytes")
            << QByteArray(TRVPageKind::sniffBytes, ' ') + "<html></html>" << int(TRVPageKind::NoMarkup);
}

// By content, under any name: an SVG called .html is no page, an HTML page called .svg is one.
void TestPopupRules::pageKind()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QCOMPARE(int(TRVPageKind::classify(bytes)), kind);
    QTemporaryDir dir;
    for (const QString &name : {QStringLiteral("page.html"), QStringLiteral("page.svg")}) {
        const QString path = dir.filePath(name);
        QVERIFY(PopupTest::writeFile(path, bytes));
        QString why;
        QCOMPARE(TRVPageKind::canShow(path, &why), kind == TRVPageKind::Html);
        QCOMPARE(why.isEmpty(), kind == TRVPageKind::Html);
    }
}

TRV_TEST_MAIN(TestPopupRules)
#include "tst_popuprules.moc"
