// The pure rules behind the popups' sandbox: which addresses a message page may not
// reach, which pictures may be decoded, and which pages are HTML; and the decoding of pictures
// away from the GUI thread, within its deadline.

#include "PopupTestSupport.h"
#include "TestEnvironment.h"
#include "TRVAddressRule.h"
#include "TRVPageKind.h"
#include "TRVPictureBound.h"
#include "TRVPictureDecoder.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

class TestPopupRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds the table by name, so a slot and its _data partner must be renamed together;
    // without the table, QFETCH has nothing to fetch.
    void privateHosts_data();
    void privateHosts();
    void privateUrls_data();
    void privateUrls();

    void pictureBound_data();
    void pictureBound();
    void pictureKinds_data();
    void pictureKinds();
    void decodedAwayWithinDeadline();
    void missedDeadlineNotDecodedAgain();
    void refusesWhatIsNoFile();
    void largeAnimationOnlyStill();

    void pageKind_data();
    void pageKind();
};

// The label in newRow only names the row in reports; the value streamed after it is what gets
// tested, so the two may differ, as in the row "one label", which tests "router".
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
    // fc00::/7 takes in first bytes fc and fd; the row fbff::1 further down sits just below it.
    QTest::newRow("fc00::1") << "fc00::1" << true;
    QTest::newRow("fdff:ffff::1") << "fdff:ffff::1" << true;
    // fe80::/10 runs from fe80 to febf, and both ends have a row. A zone such as %eth0 names an
    // interface and must not change the answer.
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
    // The same mapped address in hex: 7f00 is 127.0 and 1 is 0.1.
    QTest::newRow("::ffff:7f00:1") << "::ffff:7f00:1" << true;
    QTest::newRow("::ffff:192.168.0.1") << "::ffff:192.168.0.1" << true;
    QTest::newRow("::ffff:8.8.8.8") << "::ffff:8.8.8.8" << false;
    QTest::newRow("::127.0.0.1 (compatible)") << "::127.0.0.1" << true;
    QTest::newRow("::10.1.2.3 (compatible)") << "::10.1.2.3" << true;
    // Under the prefix 64:ff9b::/96 the last 32 bits are the IPv4 address, and that address
    // decides.
    QTest::newRow("64:ff9b::10.0.0.1 (NAT64)") << "64:ff9b::10.0.0.1" << true;
    QTest::newRow("64:ff9b::8.8.8.8 (NAT64)") << "64:ff9b::8.8.8.8" << false;

    // Names.
    QTest::newRow("localhost") << "localhost" << true;
    // Neither upper case nor the root dot at the end may hide the name.
    QTest::newRow("LOCALHOST.") << "LOCALHOST." << true;
    QTest::newRow("api.localhost") << "api.localhost" << true;
    QTest::newRow("one label") << "router" << true;
    QTest::newRow("printer.local") << "printer.local" << true;
    QTest::newRow("nas.home.arpa") << "nas.home.arpa" << true;
    QTest::newRow("wiki.internal") << "wiki.internal" << true;
    QTest::newRow("box.lan") << "box.lan" << true;
    // An empty host counts as private, while an empty URL in privateUrls_data does not.
    QTest::newRow("no host") << "" << true;
    QTest::newRow("cdn.example.com") << "cdn.example.com" << false;
    // A special name counts as the last label only, not at the front or as part of a longer label.
    QTest::newRow("localhost.example.com") << "localhost.example.com" << false;
    QTest::newRow("mylocalhost.com") << "mylocalhost.com" << false;
    QTest::newRow("local.example.org") << "local.example.org" << false;
    QTest::newRow("127.0.0.1.example.com") << "127.0.0.1.example.com" << false;
}

// Host names stop at the string rule. Text that QHostAddress can parse is also judged as an
// address, and both answers must agree, so a range changed in one rule but not in the other shows
// up here.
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
    // Everything before the @ is user info, so the host here is 127.0.0.1.
    QTest::newRow("user info does not hide the host") << "http://example.com@127.0.0.1/" << true;
    QTest::newRow("public host") << "https://cdn.example.com/pages/offer.html" << false;
    QTest::newRow("public address") << "http://203.0.113.7/x.html" << false;
    QTest::newRow("private name in the path only") << "https://cdn.example.com/127.0.0.1/localhost" << false;
    // Not a network request at all.
    QTest::newRow("data") << "data:text/plain,hi" << false;
    // This URL has no host, and an empty host alone counts as private; the expected false
    // therefore rests on the scheme, not on the host rule.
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
    // ... and where it has no width or height, the first frame's far edge gives them.
    QByteArray farFrame = gifDeclaring(QSize(0, 0), QSize(3, 3));
    farFrame[20] = char(16000 & 0xff); // the frame's left edge, little-endian
    farFrame[21] = char(16000 >> 8);
    QTest::newRow("GIF without a screen, its frame at x 16000") << farFrame << QSize(16003, 3) << false;
    QTest::newRow("not a picture") << QByteArray("<html>not a picture</html>") << QSize() << false;
    QTest::newRow("empty file") << QByteArray() << QSize() << false;
    QTest::newRow("PNG declaring 0 x 0") << pngDeclaring(QSize(0, 0)) << QSize() << false;
}

void TestPopupRules::pictureBound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, declared);
    QFETCH(bool, shown);

    // The buffer is handed over unopened and reads straight from bytes, which must therefore stay
    // unchanged while it is in use.
    QBuffer buffer(&bytes);
    QCOMPARE(TRVPictureBound::declaredSize(&buffer), declared);

    // By content, under any name: a GIF called .png is drawn on its screen all the same.
    QTemporaryDir dir;
    for (const QString &name : {QStringLiteral("a.png"), QStringLiteral("a.gif"), QStringLiteral("a")}) {
        const QString path = dir.filePath(name);
        QVERIFY(PopupTest::writeFile(path, bytes));
        QString why;
        QCOMPARE(TRVPictureBound::canShow(path, &why), shown);
        // A reason is given exactly when the picture is refused.
        QCOMPARE(why.isEmpty(), shown);
        // The reason must quote the size, as in "8193 x 16", but only where the header yielded
        // one.
        if (!shown && declared.isValid())
            QVERIFY2(why.contains(QStringLiteral("%1 x %2").arg(declared.width()).arg(declared.height())), qPrintable(why));
    }
}

void TestPopupRules::pictureKinds_data()
{
    using Format = TRVPictureBound::Format;
    using namespace PopupTest;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");      // TRVPictureBound::Format, by content
    QTest::addColumn<QString>("refusal"); // a part of the reason; empty: decoded

    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        plainImage(QSize(64, 32), Qt::red).save(&buffer, "PNG");
    }
    const QByteArray gif = animatedGif({plainImage(QSize(40, 30), Qt::red), plainImage(QSize(40, 30), Qt::blue)}, 5);
    const QByteArray baseline = jpeg(QSize(64, 32), false);
    const QByteArray progressive = jpeg(QSize(64, 32), true);
    const QString notOurs = QStringLiteral("is not a PNG, GIF or JPEG picture");
    const QString cut = QStringLiteral("cut short");

    QTest::newRow("PNG") << png << int(Format::Png) << QString();
    QTest::newRow("GIF of two frames") << gif << int(Format::Gif) << QString();
    QTest::newRow("baseline JPEG") << baseline << int(Format::Jpeg) << QString();
    QTest::newRow("progressive JPEG") << progressive << int(Format::Jpeg) << QString();
    // Containers and formats messages do not use, whatever they hold or declare.
    QTest::newRow("icon of 256 x 256 holding a PNG of 16000 x 16000")
            << iconHolding(pngDeclaring(QSize(16000, 16000))) << int(Format::Unknown) << notOurs;
    QTest::newRow("icon holding a small PNG") << iconHolding(png) << int(Format::Unknown) << notOurs;
    QTest::newRow("SVG") << svgDocument() << int(Format::Unknown) << notOurs;
    QTest::newRow("BMP") << QByteArray("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14) << int(Format::Unknown)
                         << notOurs;
    // Sizes beyond the bound, in each format's own header.
    QTest::newRow("PNG declaring 16000 x 16000")
            << pngDeclaring(QSize(16000, 16000)) << int(Format::Png) << QStringLiteral("declares 16000 x 16000 pixels");
    QTest::newRow("JPEG declaring 16000 x 16000") << jpegDeclaring(baseline, QSize(16000, 16000)) << int(Format::Jpeg)
                                                  << QStringLiteral("declares 16000 x 16000 pixels");
    QTest::newRow("GIF declaring 16000 x 16000")
            << gifDeclaring(QSize(16000, 16000)) << int(Format::Gif) << QStringLiteral("declares 16000 x 16000 pixels");
    // A decoder that runs the whole picture once per scan.
    QTest::newRow("progressive JPEG of 8192 x 2048 with 30,000 empty scans")
            << jpegWithEmptyScans(jpegDeclaring(progressive, QSize(8192, 2048)), 30000) << int(Format::Jpeg)
            << QStringLiteral("more than 100 scans");
    QTest::newRow("JPEG at the scan bound") << jpegWithEmptyScans(baseline, TRVPictureBound::maxJpegScans - 1)
                                            << int(Format::Jpeg) << QStringLiteral("cannot be decoded");
    // Cut short: each format's structure says so before a decoder would fill the rest in.
    QTest::newRow("truncated PNG") << png.left(png.size() / 2) << int(Format::Png) << cut;
    QTest::newRow("PNG without its end chunk") << png.left(png.size() - 12) << int(Format::Png) << cut;
    QTest::newRow("truncated JPEG") << baseline.left(baseline.size() - 40) << int(Format::Jpeg) << cut;
    QTest::newRow("JPEG without its end marker") << baseline.left(baseline.size() - 2) << int(Format::Jpeg) << cut;
    QTest::newRow("truncated GIF") << gif.left(gif.size() / 2) << int(Format::Gif) << cut;
    QTest::newRow("GIF header only") << gif.left(13) << int(Format::Gif) << cut;
    QTest::newRow("PNG signature only") << png.left(8) << int(Format::Png) << cut;
    QTest::newRow("JPEG start only") << QByteArray("\xff\xd8\xff", 3) << int(Format::Jpeg) << cut;
    QTest::newRow("empty") << QByteArray() << int(Format::Unknown) << notOurs;
}

void TestPopupRules::pictureKinds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, format);
    QFETCH(QString, refusal);

    const TRVPictureBound::Verdict verdict = TRVPictureBound::check(bytes);
    QCOMPARE(int(verdict.format), format);
    const bool checked = refusal.isEmpty() || refusal == QLatin1String("cannot be decoded");
    QVERIFY2(verdict.acceptable() == checked, qPrintable(verdict.refusal));
    if (!checked)
        QVERIFY2(verdict.refusal.contains(refusal), qPrintable(verdict.refusal));

    // The decoder refuses the same, under any name, and decodes the rest with the format their content shows.
    QTemporaryDir dir;
    for (const QString &name : {QStringLiteral("m.png"), QStringLiteral("m.gif"), QStringLiteral("m.jpg")}) {
        const QString path = dir.filePath(name);
        QVERIFY(PopupTest::writeFile(path, bytes));
        const TRVPictureDecoder::Picture picture = TRVPictureDecoder::decodeNow(path, QSize(784, 430), true);
        QCOMPARE(picture.ok(), refusal.isEmpty());
        if (!refusal.isEmpty()) {
            QVERIFY2(picture.refusal.contains(refusal), qPrintable(picture.refusal));
            continue;
        }
        QCOMPARE(picture.format, verdict.qtFormat());
        // A GIF plays as an animation where asked; everything else is still, scaled to the size asked.
        if (verdict.format == TRVPictureBound::Format::Gif) {
            QCOMPARE(picture.animation, bytes);
            QVERIFY(picture.still.isNull());
        } else {
            QCOMPARE(picture.still.size(), QSize(784, 430));
            QVERIFY(picture.animation.isEmpty());
        }
    }
}

void TestPopupRules::decodedAwayWithinDeadline()
{
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.png"));
    QVERIFY(PopupTest::plainImage(QSize(64, 32), Qt::red).save(small, "PNG"));
    // The largest picture the bound lets through: decoding it takes far more than a millisecond.
    const QString large = dir.filePath(QStringLiteral("large.png"));
    QVERIFY(PopupTest::plainImage(QSize(8192, 2048), Qt::blue).save(large, "PNG"));

    TRVPictureDecoder decoder;
    QSignalSpy finished(&decoder, &TRVPictureDecoder::finished);
    const int first = decoder.decode(small, QSize(392, 215), false);
    // Told from the event loop, never from inside the call.
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).toInt(), first);
    const auto picture = finished.first().at(1).value<TRVPictureDecoder::Picture>();
    QVERIFY2(picture.ok(), qPrintable(picture.refusal));
    QCOMPARE(picture.still.size(), QSize(392, 215));
    QCOMPARE(picture.still.pixelColor(196, 107).rgb(), QColor(Qt::red).rgb());

    // A deadline that no decoding can meet: it ends while the decoding runs, which it could not if the
    // decoding held this thread; the picture comes back refused.
    decoder.setDeadline(1);
    finished.clear();
    const int second = decoder.decode(large, QSize(784, 430), false);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).toInt(), second);
    const auto late = finished.first().at(1).value<TRVPictureDecoder::Picture>();
    QVERIFY(!late.ok());
    QCOMPARE(late.refusal, QStringLiteral("was not decoded within 1 ms"));
    // Its worker's result, when it comes, is not told again.
    QVERIFY(!finished.wait(300));
    QCOMPARE(finished.count(), 1);
}

void TestPopupRules::missedDeadlineNotDecodedAgain()
{
    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("large.png"));
    QVERIFY(PopupTest::plainImage(QSize(8192, 2048), Qt::blue).save(large, "PNG"));

    TRVPictureDecoder decoder;
    QSignalSpy finished(&decoder, &TRVPictureDecoder::finished);
    // A 1 ms deadline may pass before a worker takes the job up, which is not a missed deadline (the
    // picture is tried again); on a busy machine that takes a few attempts.
    bool missed = false;
    for (int attempt = 0; attempt < 20 && !missed; ++attempt) {
        finished.clear();
        decoder.setDeadline(1);
        decoder.decode(large, QSize(784, 430), false);
        QVERIFY(finished.wait(10000));
        QVERIFY(!finished.last().at(1).value<TRVPictureDecoder::Picture>().ok());
        // With time enough now, the unchanged file is still refused, at once, without a decoding.
        decoder.setDeadline(TRVPictureDecoder::defaultDeadline);
        decoder.decode(large, QSize(784, 430), false);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        const auto again = finished.last().at(1).value<TRVPictureDecoder::Picture>();
        missed = again.refusal.contains(QStringLiteral("missed its decoding deadline"));
        // Otherwise the worker had not started: the picture was decoded in full this time.
        QVERIFY2(missed || again.ok(), qPrintable(again.refusal));
    }
    QVERIFY(missed);
    // A changed file is decoded again.
    QVERIFY(PopupTest::plainImage(QSize(64, 32), Qt::red).save(large, "PNG"));
    decoder.decode(large, QSize(784, 430), false);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 10000);
    QVERIFY(finished.last().at(1).value<TRVPictureDecoder::Picture>().ok());
}

void TestPopupRules::refusesWhatIsNoFile()
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("real.png"));
    QVERIFY(PopupTest::plainImage(QSize(64, 32), Qt::red).save(picture, "PNG"));
    QVERIFY(TRVPictureDecoder::decodeNow(picture, QSize(10, 10), false).ok());
    // A link to a picture, a folder and a missing file are not read.
    const QString link = dir.filePath(QStringLiteral("link.png"));
    QVERIFY(QFile::link(picture, link));
    QVERIFY(!TRVPictureDecoder::decodeNow(link, QSize(10, 10), false).ok());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    QVERIFY(!TRVPictureDecoder::decodeNow(dir.filePath(QStringLiteral("folder.png")), QSize(10, 10), false).ok());
    QVERIFY(!TRVPictureDecoder::decodeNow(dir.filePath(QStringLiteral("missing.png")), QSize(10, 10), false).ok());
#ifdef Q_OS_UNIX
    // A pipe in its place does not hold the decoder waiting for a writer.
    const QString pipe = dir.filePath(QStringLiteral("pipe.png"));
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    QCOMPARE(TRVPictureDecoder::decodeNow(pipe, QSize(10, 10), false).refusal, QStringLiteral("is not a regular file"));
    // Nor the check that explanations make on the GUI thread.
    QString why;
    QVERIFY(!TRVPictureBound::canShow(pipe, &why));
    QCOMPARE(why, QStringLiteral("is not a regular file"));
#endif
}

void TestPopupRules::largeAnimationOnlyStill()
{
    // Within the picture bound, beyond what plays as an animation: its frames would be decoded
    // again on the GUI thread as they play.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide.gif"));
    QVERIFY(PopupTest::writeFile(path, PopupTest::gifDeclaring(QSize(4000, 1000))));
    const TRVPictureDecoder::Picture animation = TRVPictureDecoder::decodeNow(path, QSize(784, 430), true);
    QVERIFY(!animation.ok());
    QVERIFY2(animation.refusal.contains(QStringLiteral("is an animation on a screen of 4000 x 1000 pixels")),
             qPrintable(animation.refusal));
    // As a still picture (a name other than .gif) it decodes once, away, and shows.
    const TRVPictureDecoder::Picture still = TRVPictureDecoder::decodeNow(path, QSize(784, 430), false);
    QVERIFY2(still.ok(), qPrintable(still.refusal));
    QCOMPARE(still.still.size(), QSize(784, 430));
    // At the animation bound it plays.
    QVERIFY(PopupTest::writeFile(path, PopupTest::gifDeclaring(QSize(1920, 1080))));
    QVERIFY(TRVPictureDecoder::decodeNow(path, QSize(784, 430), true).ok());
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
