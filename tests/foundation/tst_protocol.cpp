// The examples of docs/server-protocol.md against what the servers really receive:
// each example request is compared, byte for byte, with the request HttpPeer
// records when the library runs with the inputs the page names, and the
// example answers are what the peers answer with.
#include "OperationServerConfig.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVOperationMessageService.h"

#include "HttpPeer.h"
#include "TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>

namespace {

// The fenced block that follows "<!-- protocol example: NAME -->" in docs/server-protocol.md, or a null array.
QByteArray protocolExample(const QByteArray &name)
{
    // TRV_SOURCE_DIR has to be a string literal macro, because it is joined to the path at compile
    // time. The guide is read at run time, so an edited example takes effect without a rebuild.
    QFile file(QStringLiteral(TRV_SOURCE_DIR "/docs/server-protocol.md"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray text = file.readAll();
    const int marker = text.indexOf("<!-- protocol example: " + name + " -->");
    if (marker < 0)
        return QByteArray();
    // The search for the line end skips a language tag after the opening fence: "```http\nGET /a
    // HTTP/1.1\n```" yields "GET /a HTTP/1.1".
    const int fence = text.indexOf("```", marker);
    const int start = text.indexOf('\n', fence) + 1;
    const int end = text.indexOf("\n```", start);
    // Checked only after the three searches, since a failed one merely makes the next start
    // elsewhere. A fence without a line end gives -1 + 1 = 0, hence start <= 0.
    if (fence < 0 || start <= 0 || end < 0)
        return QByteArray();
    // The newline before the closing fence is left out, so an expected body does not end in a
    // newline that the guide's layout added.
    return text.mid(start, end - start);
}

// The expected side of a comparison. Headers are a list, which keeps repeated names and their
// order.
struct ExampleRequest
{
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// "METHOD TARGET HTTP/1.1", header lines, an empty line, the body.
ExampleRequest parseRequest(const QByteArray &example)
{
    ExampleRequest request;
    // The first empty line ends the head. Without one the whole text is head and the body stays
    // empty, as for a request that sends none.
    const int headEnd = example.indexOf("\n\n");
    const QList<QByteArray> head = (headEnd < 0 ? example : example.left(headEnd)).split('\n');
    const QList<QByteArray> requestLine = head.first().split(' ');
    // Any other number of parts leaves the method empty, which compareWithExample reports as a
    // missing request line.
    if (requestLine.size() == 3) {
        request.method = requestLine.at(0);
        request.target = requestLine.at(1);
    }
    for (int i = 1; i < head.size(); ++i) {
        // Splits at the first ": ", so a value may hold another one. For "Content-Type:
        // text/plain" colon is 12 and the value starts at 14.
        const int colon = head.at(i).indexOf(": ");
        if (colon > 0)
            request.headers.append({head.at(i).left(colon), head.at(i).mid(colon + 2)});
    }
    if (headEnd >= 0)
        request.body = example.mid(headEnd + 2);
    return request;
}

HttpPeer::Reply answerFrom(const QByteArray &example)
{
    HttpPeer::Reply reply;
    reply.body = example;
    return reply;
}

} // namespace

// QtTest runs initTestCase first, then the tests in the order declared, then cleanupTestCase. The
// tests share one peer and one configuration but use different paths, which lets
// compareWithExample insist on a single recorded request.
class tst_Protocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void receiptMatchesGuide();
    void pushExchangeMatchesGuide();

private:
    // A failed check returns from this function only; the calling test goes on to its next
    // statement.
    void compareWithExample(const QByteArray &name, const QList<HttpPeer::Request> &recorded);

    // The same account name as in the user context of receiptMatchesGuide, which looks for the log
    // at this object's logPath().
    TrvTest::DataLocation m_data{QStringLiteral("alice")};
    QTemporaryDir m_applications;
    std::unique_ptr<HttpPeer> m_peer;
    OperationServerConfig m_config;
};

void tst_Protocol::initTestCase()
{
    // The inputs the examples are written for.
    QVERIFY(QDir().mkpath(m_applications.filePath(QStringLiteral("suite"))));
    QFile desc(m_applications.filePath(QStringLiteral("suite/App.desc")));
    QVERIFY(desc.open(QIODevice::WriteOnly));
    // Differs from the 6.0.1 in the user context of receiptMatchesGuide, so a request that carries
    // a version shows which source it came from.
    desc.write("<App><Version>6.0.2</Version></App>");
    desc.close();

    // The peer must exist before the configuration is written, because its URLs go into it.
    m_peer.reset(new HttpPeer);
    m_config = TrvTest::writeConfig(
            QCoreApplication::applicationDirPath(),
            {{QStringLiteral("OperationMessageServer"), m_peer->url(QStringLiteral("/api"))},
             {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("12345")},
             {QStringLiteral("ApplicationFolder"), m_applications.path()},
             {QStringLiteral("OAuth2TokenServer"), m_peer->url(QStringLiteral("/oauth/token"))},
             {QStringLiteral("OAuth2ClientId"), QStringLiteral("Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z")},
             {QStringLiteral("OAuth2ClientSecret"), QStringLiteral("Zy9xWv8uTs7rQp6oNm5lKj4iHg3fEd2c")},
             {QStringLiteral("PrecisePushServer"), m_peer->url(QStringLiteral("/push/pattern"))},
             {QStringLiteral("PrecisePushLogServer"), m_peer->url(QStringLiteral("/push/log"))},
             {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    // receiptMatchesGuide reads the log; with logging off it would fail there only after its
    // timeout.
    QVERIFY(m_config.logEnable());
}

void tst_Protocol::cleanupTestCase()
{
    m_peer.reset();
}

void tst_Protocol::compareWithExample(const QByteArray &name, const QList<HttpPeer::Request> &recorded)
{
    const QByteArray example = protocolExample(name);
    QVERIFY2(!example.isEmpty(), ("docs/server-protocol.md has no example " + name).constData());
    const ExampleRequest expected = parseRequest(example);
    QVERIFY2(!expected.method.isEmpty(), ("docs/server-protocol.md example " + name + " has no request line").constData());
    // Also guards first() below, which must not be called on an empty list. A request sent twice
    // fails here too.
    QCOMPARE(recorded.size(), 1);
    const HttpPeer::Request &request = recorded.first();
    QCOMPARE(request.method, expected.method);
    // Path and query are recorded apart and joined again: "/a" and "x=1" become "/a?x=1". The
    // query is the raw one, so escaping and parameter order count.
    QCOMPARE(request.rawQuery.isEmpty() ? request.path : request.path + '?' + request.rawQuery, expected.target);
    // Checks one way only: a header that was sent but is not in the example passes.
    for (const auto &header : expected.headers) {
        QVERIFY2(request.hasHeader(header.first), (name + ": no header " + header.first).constData());
        QCOMPARE(request.header(header.first), header.second);
    }
    QCOMPARE(request.body, expected.body);
}

void tst_Protocol::receiptMatchesGuide()
{
    const QByteArray answer = protocolExample("receipt answer");
    QVERIFY(!answer.isEmpty());
    m_peer->setRoute("POST", "/api/read", answerFrom(answer));
    TRVOperationMessageService service(m_config);
    service.setUserContext(QVariantMap{{QStringLiteral("Account"), QStringLiteral("alice")},
                                       {QStringLiteral("MrvID"), QStringLiteral("u-1001")},
                                       {QStringLiteral("Version"), QStringLiteral("6.0.1")},
                                       {QStringLiteral("Location"), QStringLiteral("Hangzhou")}});
    service.SendReadMessageRequest(QStringLiteral("tpl-2024-05"), 0);
    QVERIFY(m_peer->waitForRequests("/api/read", 1));
    compareWithExample("receipt request", m_peer->requests("/api/read"));

    // The answer is logged as it came, and nothing else is done with it.
    const auto logged = [this, &answer] {
        // Opened afresh on each try, so text logged since the last one is seen. Text mode turns
        // CRLF into LF, which lets the same pattern match on Windows.
        QFile log(m_data.logPath());
        return log.open(QIODevice::ReadOnly | QIODevice::Text)
                && log.readAll().contains("ReadMessageReply: " + answer + "\n\n");
    };
    // The peer can have recorded the request before the service has handled the answer, so this
    // retries with the event loop running.
    QTRY_VERIFY_WITH_TIMEOUT(logged(), 5000);
}

void tst_Protocol::pushExchangeMatchesGuide()
{
    m_peer->setRoute("POST", "/oauth/token", answerFrom(protocolExample("token answer")));
    m_peer->setRoute("GET", "/push/pattern", answerFrom(protocolExample("pattern answer")));
    m_peer->setRoute("PUT", "/push/log", answerFrom(QByteArray()));

    // Declared before the service, so it is destroyed after it.
    QWidget host;
    host.resize(900, 400);
    auto *anchor = new QPushButton(QStringLiteral("anchor"), &host);
    anchor->setGeometry(300, 20, 500, 30);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QApplication::setActiveWindow(&host);
    host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host));

    TRVOperationMessageService service(m_config);
    // createTime changes from run to run, so a request that carried it could not match the guide's
    // fixed text.
    const QHash<QString, QString> params{{QStringLiteral("prjId"), QStringLiteral("1A2B3C4D")},
                                         {QStringLiteral("createTime"),
                                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))},
                                         {QStringLiteral("patternID"), QStringLiteral("P-1")},
                                         {QStringLiteral("patternVersion"), QStringLiteral("3")},
                                         {QStringLiteral("deviceId"), QStringLiteral("dev-7")}};
    // The second argument is prjId in another notation: {1A2B-3C4D} without braces and dash is
    // 1A2B3C4D.
    service.showPrecisePush(params, QStringLiteral("{1A2B-3C4D}"), nullptr, nullptr, anchor);
    // The example answers are enough for a bubble with the answer's text.
    const QList<TRVBubbleChildrenPopup *> bubbles = host.findChildren<TRVBubbleChildrenPopup *>();
    // There is no wait before this, so the bubble has to exist by the time showPrecisePush
    // returns.
    QCOMPARE(bubbles.size(), 1);
    QVERIFY(bubbles.first()->isVisible());
    QVERIFY(bubbles.first()
                    ->findChild<QLabel *>(QStringLiteral("m_pMessageLabel"))
                    ->text()
                    .contains(QStringLiteral("Measure faster with the new ruler")));

    service.reportPrecisePush(QStringLiteral("P-1"), QStringLiteral("3"), QStringLiteral("dev-7"));
    QVERIFY(m_peer->waitForRequests("/push/log", 1));

    // Compared only after the report, so the single token request allowed here covers both the
    // pattern request and the report.
    compareWithExample("token request", m_peer->requests("/oauth/token"));
    compareWithExample("pattern request", m_peer->requests("/push/pattern"));
    compareWithExample("push report", m_peer->requests("/push/log"));
    // Deleted while both the service and the host window still exist.
    delete bubbles.first();
}

TRV_TEST_MAIN(tst_Protocol)
#include "tst_protocol.moc"
