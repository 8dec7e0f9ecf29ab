// Every kind of request the library makes goes over https when the server's address says so,
// and none of them reaches a server whose certificate does not verify: downloads, read receipts,
// the access token and the pattern. The peers' certificates come from an authority that only
// this test process trusts.
#include "HttpPeer.h"
#include "OperationServerConfig.h"
#include "TestEnvironment.h"
#include "TestTls.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVOperationMessageService.h"
#include "TRVPushClient.h"
#include "TRVReceiptOutbox.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <memory>

using TrvTest::TlsCertificate;
// QTest's data tables hold each cell by its meta type, so addColumn() and QFETCH need the enum
// declared; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TrvTest::TlsCertificate)

namespace {

HttpPeer::Reply reply(const QByteArray &body, const QByteArray &type = "application/json")
{
    HttpPeer::Reply r;
    r.body = body;
    r.contentType = type;
    return r;
}

// The project id is the one tokenAndPattern() passes as {1A2B-3C4D}, here without braces and
// hyphen.
QHash<QString, QString> pushParams()
{
    return {{QStringLiteral("prjId"), QStringLiteral("1A2B3C4D")},
            {QStringLiteral("createTime"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))},
            {QStringLiteral("patternID"), QStringLiteral("P-1")},
            {QStringLiteral("patternVersion"), QStringLiteral("3")},
            {QStringLiteral("deviceId"), QStringLiteral("dev-9")}};
}

} // namespace

// Each test runs once per row of certificates(), with a peer, a data location and a service of its
// own, so that request counts start from zero. Only the host window, its anchor and the
// process-wide TLS trust are shared between rows.
class TestHttps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void download_data();
    void download();
    void receipt_data();
    void receipt();
    void tokenAndPattern_data();
    void tokenAndPattern();

private:
    static void certificates();
    OperationServerConfig configure(const HttpPeer &peer) const;

    // Stays null when initTestCase() stops at its TLS checks; the delete in cleanupTestCase() then
    // does nothing.
    QWidget *m_host = nullptr;
    // A child of m_host, which deletes it.
    QPushButton *m_anchor = nullptr;
};

void TestHttps::initTestCase()
{
    if (!TrvTest::peersSpeakTls())
        QSKIP("the test peers were built without TLS (cpp-httplib without OpenSSL)");
    // Has to come before the first service sends a request, since requests take their trusted
    // authorities from the default configuration set here.
    QVERIFY2(TrvTest::trustOnlyTestAuthority(), "this build of Qt has no TLS");
    m_host = new QWidget;
    m_host->resize(800, 300);
    m_anchor = new QPushButton(QStringLiteral("anchor"), m_host);
    m_anchor->setGeometry(100, 40, 600, 30);
    m_host->show();
    QApplication::setActiveWindow(m_host);
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host));
}

void TestHttps::cleanupTestCase()
{
    delete m_host;
}

// What reaches the server: only a certificate of the trusted authority for the address's host.
void TestHttps::certificates()
{
    // The three _data slots share this table, so a row added here runs for downloads, receipts and
    // pushes alike. "reached" is the expected outcome and selects the branch each test takes.
    QTest::addColumn<TlsCertificate>("certificate");
    QTest::addColumn<bool>("reached");
    QTest::newRow("trusted authority") << TlsCertificate::Trusted << true;
    // The authority is trusted here, so only the check of the host name can refuse the connection.
    QTest::newRow("trusted authority, other host name") << TlsCertificate::OtherHost << false;
    // The reverse case: the host name fits, and only the missing authority can refuse the
    // connection.
    QTest::newRow("self-signed") << TlsCertificate::SelfSigned << false;
}

// Rewrites the configuration beside the test program for every row, because the addresses belong
// to that row's peer. All four servers are this one peer, so its total request count covers every
// kind of request.
OperationServerConfig TestHttps::configure(const HttpPeer &peer) const
{
    return TrvTest::writeConfig(
            QCoreApplication::applicationDirPath(),
            {{QStringLiteral("OperationMessageServer"), peer.url()},
             {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")},
             {QStringLiteral("PrecisePushServer"), peer.url(QStringLiteral("/pattern"))},
             {QStringLiteral("PrecisePushLogServer"), peer.url(QStringLiteral("/log"))},
             {QStringLiteral("OAuth2TokenServer"), peer.url(QStringLiteral("/token"))},
             {QStringLiteral("OAuth2ClientId"), QStringLiteral("Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z")},
             {QStringLiteral("OAuth2ClientSecret"), QStringLiteral("Zy9xWv8uTs7rQp6oNm5lKj4iHg3fEd2c")}});
}

void TestHttps::download_data()
{
    certificates();
}

void TestHttps::download()
{
    QFETCH(TlsCertificate, certificate);
    QFETCH(bool, reached);
    HttpPeer peer(certificate);
    QVERIFY(peer.port() > 0);
    QVERIFY(peer.url().startsWith(QStringLiteral("https://127.0.0.1:")));
    peer.setRoute("GET", "/m/pic.png", reply(TrvTest::pngBytes(), "image/png"));

    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"),
                   TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("W-F-QPushButton-m1"),
                                       QStringLiteral("F-m1"), peer.url(QStringLiteral("/m/pic.png"))));
    TRVOperationMessageService service(configure(peer));
    service.setUserContext(data.userContext());
    service.loadMessages();
    QCOMPARE(service.loadedMessages().size(), 1);
    // Shows that a download was really started; without this, the wait for an empty list below
    // could succeed before anything was tried.
    QVERIFY(!service.inbox().downloadsInFlight().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(service.inbox().downloadsInFlight().isEmpty(), 15000);

    const QString path = service.loadedMessages().constFirst().window.imageLocalPath;
    if (!reached) {
        QVERIFY2(path.isEmpty(), qPrintable(path));
        QVERIFY(!QFile::exists(data.userFolder() + QStringLiteral("pic.png")));
        // The handshake failed before the request was sent.
        QCOMPARE(peer.requestCount(), 0);
        return;
    }
    QVERIFY(!path.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // pngBytes() gives the same picture for the same defaults, so equal bytes show that the file
    // was stored whole and unaltered.
    QCOMPARE(file.readAll(), TrvTest::pngBytes());
    QCOMPARE(peer.requestCount("/m/pic.png"), 1);
}

void TestHttps::receipt_data()
{
    certificates();
}

void TestHttps::receipt()
{
    QFETCH(TlsCertificate, certificate);
    QFETCH(bool, reached);
    HttpPeer peer(certificate);
    QVERIFY(peer.port() > 0);
    peer.setRoute("POST", "/read", reply("{\"code\":0}"));

    TrvTest::DataLocation data;
    TRVOperationMessageService service(configure(peer));
    service.setUserContext(data.userContext());
    // Far longer than the 15000 ms waits below, so that a retry does not fall into the row and
    // disturb what it counts.
    service.receiptOutbox()->setBackoff(60000, 60000);
    service.SendReadMessageRequest(QStringLiteral("m1"), 0);
    const QString outbox = TRVReceiptOutbox::filePath(data.userFolder());
    // Opens the outbox file anew on each call, so the answer reflects what is stored at that
    // moment; one key stands for one receipt.
    const auto kept = [&outbox] {
        return QSettings(outbox, QSettings::IniFormat).allKeys().size();
    };
    // The attempts made so far at the one kept receipt.
    const auto attempts = [&outbox] {
        // The second entry of the stored list is the number of attempts: a list ending in "2"
        // there gives 2, a missing entry gives 0. Anything but exactly one key gives -1, which
        // cannot satisfy the wait for at least 1.
        const QSettings file(outbox, QSettings::IniFormat);
        const QStringList keys = file.allKeys();
        return keys.size() == 1 ? file.value(keys.first()).toStringList().value(1).toInt() : -1;
    };
    // Checked before the test waits for anything: the receipt is already in the file when the call
    // returns.
    QCOMPARE(kept(), 1);

    if (!reached) {
        // Tried and failed: kept for later, and the server saw nothing of it.
        QTRY_VERIFY_WITH_TIMEOUT(attempts() >= 1, 15000);
        QCOMPARE(kept(), 1);
        // Tells something only after the wait above has seen an attempt; before one, the count
        // would be 0 in any case.
        QCOMPARE(peer.requestCount(), 0);
        return;
    }
    QVERIFY(peer.waitForRequests("/read", 1, 15000));
    // The peer sees the request before the service has handled the answer, so the removal of the
    // receipt has to be polled for.
    QTRY_COMPARE(kept(), 0);
    QTRY_VERIFY(service.receiptOutbox()->idle());
    const HttpPeer::Request sent = peer.requests("/read").constFirst();
    // The header is the configured ReadMessageAuthCode in base64 alone, with no scheme word before
    // it.
    QCOMPARE(sent.header("Authorization"), QByteArray("24680").toBase64());
    QVERIFY2(sent.body.contains("id=m1"), sent.body.constData());
}

void TestHttps::tokenAndPattern_data()
{
    certificates();
}

void TestHttps::tokenAndPattern()
{
    QFETCH(TlsCertificate, certificate);
    QFETCH(bool, reached);
    HttpPeer peer(certificate);
    QVERIFY(peer.port() > 0);
    peer.setRoute("POST", "/token", reply("{\"code\":0,\"data\":{\"access_token\":\"tok-1\"}}"));
    // Success is code 200 in this answer but code 0 in the token's. The single data entry is why
    // one bubble is expected below.
    peer.setRoute(
            "GET", "/pattern",
            reply("{\"code\":200,\"data\":[{\"desc\":\"Measure faster\",\"touchChannel\":1,\"value\":\"form-7\"}]}"));

    TrvTest::DataLocation data;
    TRVOperationMessageService service(configure(peer));
    // Nothing waits between this call and the search for bubbles, so the token, the pattern and
    // the bubble must all be done when it returns.
    service.showPrecisePush(pushParams(), QStringLiteral("{1A2B-3C4D}"), {}, {}, m_anchor);
    QList<TRVBubbleChildrenPopup *> bubbles;
    for (TRVBubbleChildrenPopup *bubble : m_host->findChildren<TRVBubbleChildrenPopup *>()) {
        if (bubble->isVisible())
            bubbles.append(bubble);
    }
    // Done before the checks, because a failing check leaves the function at once and m_host would
    // carry the bubble into the next row. From here on only the size of the list may be used, as
    // its pointers are gone.
    qDeleteAll(m_host->findChildren<TRVBubbleChildrenPopup *>());

    if (!reached) {
        QVERIFY(bubbles.isEmpty());
        QVERIFY(!service.pushClient().hasAccessToken());
        // The count covers both routes: neither the token nor the pattern request arrived.
        QCOMPARE(peer.requestCount(), 0);
        return;
    }
    QCOMPARE(bubbles.size(), 1);
    QVERIFY(service.pushClient().hasAccessToken());
    // Exactly one request each: the token is fetched once and then serves the pattern request.
    QCOMPARE(peer.requestCount("/token"), 1);
    QCOMPARE(peer.requestCount("/pattern"), 1);
}

TRV_TEST_MAIN(TestHttps)
#include "tst_https.moc"
