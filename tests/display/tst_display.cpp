// Read receipts, installed versions, operation matching, message choice and
// display, and the display category's account of why a message did not show.
#include "DisplayFixture.h"
#include "TRVDragableLabel.h"
#include "PopupTestSupport.h"

#include "OperationServerConfig.h"
#include "TRVLogging.h"
#include "TRVPolicyRules.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>

using namespace DisplayTest;

namespace {

// The operation most tests perform, and the describe of the policies meant to match it. It has
// four parts joined by dashes; the matching rows swap the first one, Budget, for "%" to make the
// pattern form of the same operation.
const QString kKey = QStringLiteral("Budget-TRVOptionDialog-QPushButton-OK");

// A nullptr item becomes a null QString while "" becomes an empty one that is not null. The
// difference matters to setApplications, which writes an empty App.desc for "" and no file at all
// for nullptr.
QStringList strings(std::initializer_list<const char *> items)
{
    QStringList result;
    for (const char *item : items)
        result.append(item ? QString::fromUtf8(item) : QString());
    return result;
}

// Milliseconds since the epoch, the unit that createdAt, from and end of a policy are compared in.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QJsonObject withFields(QJsonObject policy, const QJsonObject &fields)
{
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        policy.insert(it.key(), it.value());
    return policy;
}

// Works on its own copy of the policy, so the caller's object stays as it was and the changed one
// has to be taken from the return value.
QJsonObject withPushType(QJsonObject policy, const QString &pushType)
{
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("pushType"), pushType);
    // The window object read above is a copy. Without putting it back, the policy would keep its
    // old push type.
    policy.insert(QStringLiteral("window"), window);
    return policy;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and a slot once for each row of its _data
// function. The tests share one peer, one application folder and one configuration, while each
// builds an Env of its own, so cleanup has to reset only the shared parts between rows.
class tst_Display : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void receiptBody_data();
    void receiptBody();
    void receiptRequest();
    void receiptReplyLogged_data();
    void receiptReplyLogged();
    void receiptStalledEnds();
    void popupActions_data();
    void popupActions();
    void cloudVersions_data();
    void cloudVersions();
    void cloudVersionsWithoutFolder();

    void matching_data();
    void matching();
    void noMatchDoesNothing_data();
    void noMatchDoesNothing();

    void selection_data();
    void selection();
    void chooseWithoutDisplay();
    void matchCountSteps_data();
    void matchCountSteps();
    void countingWritesTheRecordsMatchCount();
    void periodBounds_data();
    void periodBounds();
    void missingFileIsRetried();
    void pictureBeyondBoundNotShown_data();
    void pictureBeyondBoundNotShown();
    void pictureMissingDeadlineNotShown();
    void broadcastOncePerDevice();
    void pageMessageUsesPageFile();
    void imageMessageNamedForScreenReaders_data();
    void imageMessageNamedForScreenReaders();

    void displayCategoryOffByDefault();
    void displayCategoryReasons();

private:
    // The two lists run in parallel: contents needs an item for each name, a null one where the
    // folder is to have no App.desc.
    void setApplications(const QStringList &names, const QStringList &contents);
    //! The one "open" receipt posted for \a id, or a failed check.
    bool waitForOpenReceipt(const QString &id);

    // Created in initTestCase, because its address goes into m_config. It has to outlive every
    // service that posts to that address.
    std::unique_ptr<HttpPeer> m_peer;
    QTemporaryDir m_appRoot;
    // Ends with a slash, so folder and file names are appended to it directly.
    QString m_appFolder;
    OperationServerConfig m_config;
};

// Builds what the whole run shares. The peer has to exist before the configuration is written,
// because its address is one of the values.
void tst_Display::initTestCase()
{
    m_peer.reset(new HttpPeer);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    // The standing answer to a receipt. Tests that need another status, body or a stall enqueue
    // their own reply before sending.
    m_peer->setRoute("POST", "/read", ok);

    m_appFolder = m_appRoot.path() + QStringLiteral("/APP/");
    QVERIFY(QDir().mkpath(m_appFolder));
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("OperationMessageServer"), m_peer->url()},
                                     {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("12345")},
                                     {QStringLiteral("LogEnable"), QStringLiteral("1")},
                                     {QStringLiteral("ApplicationFolder"), m_appFolder}});
    // Checks that the configuration really came back with these values. If it did not, the later
    // tests would fail one by one with timeouts while waiting for receipts that went elsewhere.
    QCOMPARE(m_config.applicationFolder(), m_appFolder);
    QCOMPARE(m_config.operationMessageServer(), m_peer->url());
}

// Runs after each data row, also after a failed one, so a popup or a request left by one row
// cannot be counted in the next. The requestCount checks against 0 depend on this.
void tst_Display::cleanup()
{
    closePopups();
    m_peer->clearRequests();
    setApplications({}, {});
}

// Replaces the whole content of the application folder. A failed QVERIFY in here leaves only this
// helper: the failure is recorded, but the calling test goes on.
void tst_Display::setApplications(const QStringList &names, const QStringList &contents)
{
    // Takes away a stray App.desc beside the folders too. A folder that is already gone, as after
    // cloudVersionsWithoutFolder, is no problem, since the next line makes it anew.
    QDir(m_appFolder).removeRecursively();
    QVERIFY(QDir().mkpath(m_appFolder));
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY(QDir().mkpath(m_appFolder + names.at(i)));
        // Only a null content skips the file. An empty one goes on and leaves an App.desc of zero
        // bytes.
        if (contents.at(i).isNull())
            continue;
        // Being local to the loop, the file is flushed and closed at the end of each pass, before
        // a service can read it.
        QFile file(m_appFolder + names.at(i) + QStringLiteral("/App.desc"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents.at(i).toUtf8());
    }
}

// Judges the receipts present once the first has arrived, so a test that expects a second one
// later has to call clearRequests in between, as broadcastOncePerDevice does. A receipt arriving
// after the check is not noticed here.
bool tst_Display::waitForOpenReceipt(const QString &id)
{
    if (!m_peer->waitForRequests("/read", 1))
        return false;
    const QList<HttpPeer::Request> receipts = m_peer->requests("/read");
    // Two receipts for one display are as wrong as none, so the count is checked before the
    // fields.
    if (receipts.size() != 1)
        return false;
    const QMap<QString, QString> fields = formFields(receipts.first().body);
    return fields.value(QStringLiteral("id")) == id && fields.value(QStringLiteral("type")) == QLatin1String("open");
}

// ---- read receipt ---------------------------------------------------------------------------------

void tst_Display::receiptBody_data()
{
    // The null columns carry meaning: a null mrvId, version or location leaves that key out of the
    // user context, and a null cloudVer installs no application. The action is a number, which the
    // rows map as 0 to open, 1 to click, 2 to close and 3 to an empty type.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("mrvId");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("cloudVer"); // null: no application installed
    QTest::addColumn<int>("action");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("plain") << "m1"
                           << "user-1"
                           << "6.0.1"
                           << "Hangzhou"
                           << "1.0" << 0
                           << QByteArray("id=m1&gid=user-1&type=open&client={\"clientVer\":\"6.0.1\","
                                         "\"cloudVer\":\"1.0\",\"location\":\"Hangzhou\"}&vks=true");
    QTest::newRow("Chinese location, two versions")
            << "m1"
            << "user-1"
            << "6.0.1" << QStringLiteral("杭州") << "1.0,2.0" << 0
            << QByteArray("id=m1&gid=user-1&type=open&client={\"clientVer\":\"6.0.1\","
                          "\"cloudVer\":\"1.0,2.0\",\"location\":\"杭州\"}&vks=true");
    // These characters go out as they are, the space in "<b> x" included. None of them separates
    // form fields or ends a JSON string, so the body stays as the plain substitution would write
    // it.
    QTest::newRow("reserved and other characters")
            << "a/b?c:d@e!$'()*,;[]~"
            << "<b> x"
            << "6.0 (beta)"
            << "Zürich, CH"
            << "1.0" << 1
            << QByteArray("id=a/b?c:d@e!$'()*,;[]~&gid=<b> x&type=click&client={\"clientVer\":\"6.0 (beta)\","
                          "\"cloudVer\":\"1.0\",\"location\":\"Zürich, CH\"}&vks=true");
    // Unencoded, the gid "u&gid=x" would end its own field and start a second gid. As %26 and %3D
    // the characters stay part of the value, here a&b=c sent as a%26b%3Dc.
    QTest::newRow("ampersand and equals")
            << "a&b=c"
            << "u&gid=x"
            << "6.0.1"
            << "Hangzhou"
            << "1.0" << 1
            << QByteArray("id=a%26b%3Dc&gid=u%26gid%3Dx&type=click&client={\"clientVer\":\"6.0.1\","
                          "\"cloudVer\":\"1.0\",\"location\":\"Hangzhou\"}&vks=true");
    // A form decoder turns a bare "+" into a space, so 1+1 has to travel as 1%2B1. The values
    // inside the client JSON get the same treatment, because the JSON is itself a form field.
    QTest::newRow("plus and hash") << "1+1#top"
                                   << "user-1"
                                   << "v+1"
                                   << "#3"
                                   << "1.0+b" << 0
                                   << QByteArray("id=1%2B1%23top&gid=user-1&type=open&client={\"clientVer\":\"v%2B1\","
                                                 "\"cloudVer\":\"1.0%2Bb\",\"location\":\"%233\"}&vks=true");
    // The values look like the place markers of QString::arg. If they were put in one after
    // another, a marker inside one value would be replaced by a later value. Here each stays text,
    // and its percent sign becomes %25, so %5 is sent as %255.
    QTest::newRow("markers are not substituted again")
            << "%5"
            << "%6"
            << "%4"
            << "%1"
            << "1.0" << 2
            << QByteArray("id=%255&gid=%256&type=close&client={\"clientVer\":\"%254\","
                          "\"cloudVer\":\"1.0\",\"location\":\"%251\"}&vks=true");
    // Left alone, the quote in the version would close its JSON string and add a member named x.
    // It is escaped with a backslash instead, while the braces, harmless inside a string, stay as
    // they are.
    QTest::newRow("quotes and braces")
            << "m1"
            << "user-1"
            << "6\"},\"x\":\""
            << "{v}"
            << "1.0" << 0
            << QByteArray("id=m1&gid=user-1&type=open&client={\"clientVer\":\"6\\\"},\\\"x\\\":\\\"\","
                          "\"cloudVer\":\"1.0\",\"location\":\"{v}\"}&vks=true");
    // Non-ASCII text goes out as raw UTF-8. Inside the JSON the backslash is doubled and the line
    // feed becomes a backslash and an n, so no control character is left there that would need
    // percent-encoding.
    QTest::newRow("non-ASCII and controls")
            << QStringLiteral("消息") << "user 1"
            << "6.0.1" << QStringLiteral("杭州\\\n") << "1.0" << 0
            << QByteArray("id=消息&gid=user 1&type=open&client={\"clientVer\":\"6.0.1\","
                          "\"cloudVer\":\"1.0\",\"location\":\"杭州\\\\\\n\"}&vks=true");
    // The id and gid have no JSON escaping to rely on, so their controls are percent-encoded byte
    // by byte: the tab as %09, and U+0085, two bytes in UTF-8, as %C2%85.
    QTest::newRow("controls outside the JSON")
            << QStringLiteral("a\tb\u007f\u0085") << "x\r\ny"
            << "6.0.1"
            << "Hangzhou"
            << "1.0" << 0
            << QByteArray("id=a%09b%7F%C2%85&gid=x%0D%0Ay&type=open&client={\"clientVer\":\"6.0.1\","
                          "\"cloudVer\":\"1.0\",\"location\":\"Hangzhou\"}&vks=true");
    // Missing values leave empty fields, not missing ones, and an action number without a name is
    // still sent, with an empty type.
    QTest::newRow("empty context, no application, action 3")
            << "m1" << QString() << QString() << QString() << QString() << 3
            << QByteArray("id=m1&gid=&type=&client={\"clientVer\":\"\",\"cloudVer\":\"\",\"location\":\"\"}"
                          "&vks=true");
}

// Checks one body in three ways: byte for byte against the row, against the plain substitution
// where no character needs encoding, and decoded again field by field. The third shows that the
// encoding loses nothing, whatever bytes the row expects.
void tst_Display::receiptBody()
{
    QFETCH(QString, id);
    QFETCH(QString, mrvId);
    QFETCH(QString, version);
    QFETCH(QString, location);
    QFETCH(QString, cloudVer);
    QFETCH(int, action);
    QFETCH(QByteArray, body);

    // With a null cloudVer the application folder stays empty, as cleanup left it. The version is
    // escaped because it becomes text in an XML file, where a "<" or "&" would make the file
    // malformed.
    if (!cloudVer.isNull())
        setApplications({QStringLiteral("Pricing")},
                        {QStringLiteral("<App><Version>%1</Version></App>").arg(cloudVer.toHtmlEscaped())});

    Env env(m_config);
    // Env has already set a full context. This one holds the account and just the keys the row
    // gives, so a null column tests an absent key and not an empty value. The account stays that
    // of the data location, whose log is read below.
    QVariantMap context{{QStringLiteral("Account"), env.data.account()}};
    if (!mrvId.isNull())
        context.insert(QStringLiteral("MrvID"), mrvId);
    if (!version.isNull())
        context.insert(QStringLiteral("Version"), version);
    if (!location.isNull())
        context.insert(QStringLiteral("Location"), location);
    env.service->setUserContext(context);

    env.service->SendReadMessageRequest(id, action);
    // Sending is asynchronous, so the body can be read only once the peer has the request.
    QVERIFY(m_peer->waitForRequests("/read", 1));
    const HttpPeer::Request request = m_peer->requests("/read").first();
    QCOMPARE(request.body, body);

    // A server that reads the body as it comes sees what the old client sent, unless a value
    // holds a character that would change the form or the JSON.
    const QString type = TRVOperationMessageService::readActionName(action);
    const QStringList values{id, mrvId, type, version, cloudVer, location};
    // The characters that would change the meaning of the form or of the JSON: the form's own
    // separators and escapes, the quote, the backslash and the control characters. The row with
    // "Zürich, CH" has none and is compared below; the row with "6.0.1" and a&b=c is not.
    static const QRegularExpression structural(QStringLiteral("[&=%+#\"\\\\\\x00-\\x1f\\x7f-\\x9f]"));
    if (!values.join(QString()).contains(structural)) {
        const QString old =
                QStringLiteral(
                        "id=%1&gid=%2&type=%3&client={\"clientVer\":\"%4\",\"cloudVer\":\"%5\",\"location\":\"%6\"}"
                        "&vks=true")
                        .arg(id, mrvId, type, version, cloudVer, location);
        // The arg call above takes all six values at once and replaces the markers in a single
        // pass, so this expected text does not suffer from markers inside values.
        QCOMPARE(request.body, old.toUtf8());
    }

    // What a server that form-decodes gets is what the service was given, field for field.
    const QMap<QString, QString> fields = formFields(request.body);
    // QMap returns its keys sorted, hence the alphabetical list. Comparing the whole list also
    // shows that no value has smuggled in a sixth field.
    QCOMPARE(fields.keys(),
             QStringList({QStringLiteral("client"), QStringLiteral("gid"), QStringLiteral("id"), QStringLiteral("type"),
                          QStringLiteral("vks")}));
    QCOMPARE(fields.value(QStringLiteral("id")), id);
    // A null mrvId compares equal to the empty field that was sent, because QString treats null
    // and empty as equal in a comparison. The same holds for the version, location and cloudVer
    // below.
    QCOMPARE(fields.value(QStringLiteral("gid")), mrvId);
    QCOMPARE(fields.value(QStringLiteral("type")), type);
    QCOMPARE(fields.value(QStringLiteral("vks")), QStringLiteral("true"));
    QJsonParseError error;
    const QJsonObject client = QJsonDocument::fromJson(fields.value(QStringLiteral("client")).toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // QJsonObject lists its keys sorted as well. An additional member slipped in by a quote in a
    // value would show up here.
    QCOMPARE(client.keys(),
             QStringList({QStringLiteral("clientVer"), QStringLiteral("cloudVer"), QStringLiteral("location")}));
    QCOMPARE(client.value(QStringLiteral("clientVer")).toString(), version);
    QCOMPARE(client.value(QStringLiteral("cloudVer")).toString(), cloudVer);
    QCOMPARE(client.value(QStringLiteral("location")).toString(), location);

    // The log shows the address and the body joined by "?", although the body is posted and not
    // sent as a query. Comparing with a list of one entry also proves that the receipt was logged
    // once.
    QCOMPARE(env.logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: ")),
             QStringList(QStringLiteral("SendReadMessageRequest: ") + m_peer->url(QStringLiteral("/read"))
                         + QLatin1Char('?') + QString::fromUtf8(body)));
}

// Looks at the request around the body: method, path, headers, and what of it the diagnostic log
// may hold.
void tst_Display::receiptRequest()
{
    Env env(m_config);
    env.service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(m_peer->waitForRequests("/read", 1));
    const HttpPeer::Request request = m_peer->requests("/read").first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/read"));
    // The fields travel in the body alone. The "?" form exists just in the log entry.
    QVERIFY(request.rawQuery.isEmpty());
    // The Base64 form of the ReadMessageAuthCode that initTestCase configured, with no scheme word
    // in front of it.
    QCOMPARE(request.header("Authorization"), QByteArray("MTIzNDU="));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

    // The access code is sent, never logged.
    for (const QString &entry : env.logEntries()) {
        // Both forms are looked for, the configured code and its Base64 text, since either one in
        // the log would give the code away.
        QVERIFY2(!entry.contains(QLatin1String("12345")) && !entry.contains(QLatin1String("MTIzNDU=")), qPrintable(entry));
    }
}

void tst_Display::receiptReplyLogged_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("200") << 200 << QByteArray("{\"code\":0,\"msg\":\"ok\"}");
    // The body of an error answer has to be logged like that of a good one.
    QTest::newRow("500 with a body") << 500 << QByteArray("{\"error\":\"boom\"}");
}

// The reply is logged when it arrives, some time after SendReadMessageRequest has returned, so the
// check is repeated until the entry appears. logEntries reads the file anew on each try.
void tst_Display::receiptReplyLogged()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    HttpPeer::Reply reply;
    reply.status = status;
    reply.body = answer;
    m_peer->enqueue("POST", "/read", reply);

    Env env(m_config);
    env.service->SendReadMessageRequest(QStringLiteral("m1"), 1);
    const QString expected = QStringLiteral("ReadMessageReply: ") + QString::fromUtf8(answer);
    QTRY_COMPARE(env.logEntriesStartingWith(QStringLiteral("ReadMessageReply: ")), QStringList(expected));
    const QStringList entries = env.logEntries();
    // Exactly the request and its reply, in this order. A further entry, such as an error line for
    // the 500 row, would fail here.
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries.at(0).startsWith(QLatin1String("SendReadMessageRequest: ")));
}

void tst_Display::receiptStalledEnds()
{
    HttpPeer::Reply stall;
    // The peer sends the beginning of the body and then nothing more, so the reply never finishes
    // by itself.
    stall.stall = true;
    stall.body = "{\"code\":";
    m_peer->enqueue("POST", "/read", stall);

    Env env(m_config);
    // Has to be set before the request is sent. The 300 ms are long enough for the partial body to
    // arrive and far below the 5 s that the last check allows for the end.
    env.service->setTransferTimeout(300);
    DisplayLines lines;
    env.service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    // The part that arrived is logged; then the transfer timeout ends the reply and releases it.
    QTRY_COMPARE(env.logEntriesStartingWith(QStringLiteral("ReadMessageReply: ")),
                 QStringList(QStringLiteral("ReadMessageReply: {\"code\":")));
    // The end of the receipt is reported in the display category, not in the diagnostic log, which
    // is why lines is created before the request.
    QTRY_VERIFY_WITH_TIMEOUT(lines.contains(QStringLiteral("read receipt m1 open ended: error")), 5000);
}

void tst_Display::popupActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("type");
    QTest::newRow("click") << "click"
                           << "click";
    QTest::newRow("close") << "close"
                           << "close";
    // A null type marks an action that must send nothing. "Click" shows that the names are
    // compared by case, and "open" that a popup cannot report an opening through this slot.
    QTest::newRow("Click") << "Click" << QString();
    QTest::newRow("open") << "open" << QString();
    QTest::newRow("empty") << QString() << QString();
}

// Calls the slot by name, as a popup's signal would reach it. invokeMethod returns false if no
// slot has this name and these argument types, so a renamed slot fails here and does not pass
// unnoticed.
void tst_Display::popupActions()
{
    QFETCH(QString, action);
    QFETCH(QString, type);
    Env env(m_config);
    QVERIFY(QMetaObject::invokeMethod(env.service.get(), "slotHandlePopupAction", Qt::DirectConnection,
                                      Q_ARG(QString, QStringLiteral("m7")), Q_ARG(QString, action)));
    if (type.isNull()) {
        // That nothing was sent can be checked only after the outbox has nothing in flight or due.
        // Checked at once, a receipt still on its way would be missed.
        QTRY_VERIFY(env.receiptsIdle());
        QCOMPARE(m_peer->requestCount("/read"), 0);
        // A receipt is logged when it is sent, so the log has to be as empty of it as the peer.
        QVERIFY(env.logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: ")).isEmpty());
        return;
    }
    QVERIFY(m_peer->waitForRequests("/read", 1));
    const QMap<QString, QString> fields = formFields(m_peer->requests("/read").first().body);
    QCOMPARE(fields.value(QStringLiteral("id")), QStringLiteral("m7"));
    QCOMPARE(fields.value(QStringLiteral("type")), type);
}

void tst_Display::cloudVersions_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<QStringList>("versions"); // what each folder adds, empty for nothing

    // The second file has a root element of another name and an XML declaration; its version
    // counts all the same.
    QTest::newRow("two applications") << strings({"Pricing", "Estimate"})
                                      << strings({"<App><Version>1.0</Version></App>",
                                                  "<?xml version=\"1.0\"?><Desc><Version>2.0</Version></Desc>"})
                                      << strings({"1.0", "2.0"});
    // Broken has a complete Version element, but its App element is never closed, so it adds
    // nothing. Neither do the file of zero bytes and the folder without a file, and none of them
    // keeps Good from being read.
    QTest::newRow("malformed and missing files")
            << strings({"Broken", "Good", "Empty", "NoFile"})
            << strings({"<App><Version>1.0</Version>", "<App><Version>2.0</Version></App>", "", nullptr})
            << strings({"", "2.0", "", ""});
    // In Deep the Version lies one level too far down. In Direct the comment and the Name are
    // passed over, the text of the nested element is included, so "3." and "1" give 3.1, and the
    // second Version is ignored.
    QTest::newRow("only a direct child counts")
            << strings({"Deep", "Direct"})
            << strings({"<App><Info><Version>9.9</Version></Info></App>",
                        "<App><!-- c --><Name>x</Name><Version>3.<b>1</b></Version><Version>4</Version></App>"})
            << strings({"", "3.1"});
    QTest::newRow("none") << QStringList() << QStringList() << QStringList();
}

// Installs the row's applications and compares the joined version text. The expected text is built
// at run time, because the order of the folders is up to the file system.
void tst_Display::cloudVersions()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, contents);
    QFETCH(QStringList, versions);
    setApplications(names, contents);
    // A file beside the folders is no application.
    QFile stray(m_appFolder + QStringLiteral("App.desc"));
    // Placed directly in the application folder. Were it counted, 0.1 would appear among the
    // versions.
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.write("<App><Version>0.1</Version></App>");
    stray.close();

    // In the order the file system lists the folders.
    QStringList expected;
    // Unsorted, like the order being tested: a sorted list here would fail on file systems that
    // list their entries differently.
    for (const QString &name : QDir(m_appFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        // Finds the row's version by folder name. If Estimate is listed before Pricing, the first
        // row expects "2.0,1.0".
        const QString version = versions.at(names.indexOf(name));
        // A folder without a usable version adds no empty item, so the result has no stray commas.
        if (!version.isEmpty())
            expected.append(version);
    }
    Env env(m_config);
    QCOMPARE(env.service->cloudVersions(), expected.join(QLatin1Char(',')));
}

// A missing application folder gives an empty text, not an error. cleanup makes the folder again
// for the tests that follow.
void tst_Display::cloudVersionsWithoutFolder()
{
    QVERIFY(QDir(m_appFolder).removeRecursively());
    Env env(m_config);
    QCOMPARE(env.service->cloudVersions(), QString());
}

// ---- matching -------------------------------------------------------------------------------------

void tst_Display::matching_data()
{
    // A pattern is "%" followed by the operation from its first dash on: A-B-form-class-text gives
    // %-B-form-class-text, and "--" gives "%--". Dashes further on belong to the rest and stay.
    QTest::addColumn<QStringList>("describes"); // one policy per describe, fncode K<n>, id m<n>
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("fncode");

    QTest::newRow("exact") << QStringList{kKey} << kKey << "K0";
    QTest::newRow("pattern") << strings({"%-TRVOptionDialog-QPushButton-OK"}) << kKey << "K0";
    // The pattern comes first in the list and fits too, so K1 shows that an exact describe wins
    // whatever the order.
    QTest::newRow("exact wins over pattern")
            << QStringList{QStringLiteral("%-TRVOptionDialog-QPushButton-OK"), kKey} << kKey << "K1";
    // The second describe has the same ending but another window name, so it is no exact match,
    // and the pattern decides.
    QTest::newRow("pattern when only another exact key")
            << strings({"%-TRVOptionDialog-QPushButton-OK", "Other-TRVOptionDialog-QPushButton-OK"}) << kKey << "K0";
    QTest::newRow("no work window") << strings({"%-TRVOptionDialog-QPushButton-OK"}) << "-TRVOptionDialog-QPushButton-OK"
                                    << "K0";
    QTest::newRow("dash in the window name") << strings({"%-B-form-class-text"}) << "A-B-form-class-text"
                                             << "K0";
    QTest::newRow("dash in the text survives") << strings({"%-form-class-a-b"}) << "Win-form-class-a-b"
                                               << "K0";
    QTest::newRow("dashes only") << strings({"%--"}) << "--"
                                 << "K0";
}

// Loads one policy per describe, performs the operation and follows the match through to its
// effects: the log entry, the popup, the list of messages and the receipt.
void tst_Display::matching()
{
    QFETCH(QStringList, describes);
    QFETCH(QString, operation);
    QFETCH(QString, fncode);

    Env env(m_config);
    for (int i = 0; i < describes.size(); ++i) {
        const QString n = QString::number(i);
        env.addPolicy(QStringLiteral("p") + n,
                      TrvTest::makePolicy(QStringLiteral("m") + n, describes.at(i), QStringLiteral("K") + n));
    }
    env.load();
    // The describes of a row differ from each other, so each has to have its own entry. A smaller
    // number would mean that a policy was refused or had replaced another.
    QCOMPARE(env.service->fncodes().size(), describes.size());

    env.operate(operation);
    // Read as a whole list, so an operation that fits both a pattern and an exact describe has to
    // be logged once, with the fncode that won.
    QCOMPARE(env.logEntriesStartingWith(QStringLiteral("action = ")),
             QStringList(QStringLiteral("action = ") + operation + QStringLiteral("    fncode = ") + fncode));
    // The message of that fncode, and only it, is shown.
    const QString shown = QStringLiteral("m") + fncode.mid(1);
    QCOMPARE(popups().size(), 1);
    // A message that has been shown leaves the loaded list, which keeps it from showing again at
    // the next operation.
    QVERIFY(!env.loadedIds().contains(shown));
    QCOMPARE(env.loadedIds().size(), describes.size() - 1);
    QVERIFY(waitForOpenReceipt(shown));
}

void tst_Display::noMatchDoesNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("no dash") << "Ribbon";
    QTest::newRow("empty") << QString();
    QTest::newRow("pattern absent") << "Budget-TRVOptionDialog-QPushButton-Cancel";
    // Describes are compared by case. The next row checks the same for a pattern, which ends in a
    // capital A where this operation ends in a small one.
    QTest::newRow("case differs") << "budget-trvoptiondialog-qpushbutton-ok";
    QTest::newRow("pattern differs by case") << "Win-Form-QComboBox-a";
}

// An operation without a match has to leave no trace. The log and the counter are therefore
// compared with their state before it, and the display category is expected to stay silent, too.
void tst_Display::noMatchDoesNothing()
{
    QFETCH(QString, operation);
    Env env(m_config);
    env.addPolicy(QStringLiteral("p0"), TrvTest::makePolicy(QStringLiteral("m0"), kKey, QStringLiteral("K0")));
    env.addPolicy(QStringLiteral("p1"),
                  TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("%-Form-QComboBox-A"), QStringLiteral("K1")));
    env.load();
    // Taken after load, which may write entries of its own.
    const QStringList logBefore = env.logEntries();
    const QStringList counterBefore = env.counter(QStringLiteral("m0"));
    // Item 2 of an entry is the number of matches counted so far. It starts at -1, so the first
    // match makes it 0.
    QCOMPARE(counterBefore.value(2), QStringLiteral("-1"));

    DisplayLines lines;
    env.operate(operation);
    QCOMPARE(env.logEntries(), logBefore);
    QVERIFY2(lines.texts().isEmpty(), qPrintable(lines.texts().join(QLatin1Char('\n'))));
    QCOMPARE(env.counter(QStringLiteral("m0")), counterBefore);
    QCOMPARE(env.loadedIds().size(), 2);
    QVERIFY(popups().isEmpty());
    // The file of shown broadcasts must not be created, not even an empty one.
    QVERIFY(!QFile::exists(env.data.broadcastPath()));
    QTRY_VERIFY(env.receiptsIdle());
    QCOMPARE(m_peer->requestCount("/read"), 0);
}

// ---- selection and display ------------------------------------------------------------------------

void tst_Display::selection_data()
{
    // Policies p0, p1, ... in list order, all for fncode F unless given; createdAt as minutes ago.
    QTest::addColumn<QJsonArray>("policies");
    QTest::addColumn<QStringList>("shownBroadcasts");
    QTest::addColumn<QString>("shown");

    // Makes one record whose hash is "H-" and its id, so the record a is named as H-a in the
    // shownBroadcasts column.
    const auto policy = [](const char *id, qint64 createdAt, const char *pushType = "login_user", const char *fncode = "F") {
        // Records of another fncode are bound to another operation, so kKey keeps mapping to F.
        const QString describe = qstrcmp(fncode, "F") == 0 ? kKey : QStringLiteral("X-") + QLatin1String(id);
        QJsonObject p = TrvTest::makePolicy(QLatin1String(id), describe, QLatin1String(fncode));
        // JSON numbers are doubles. Milliseconds since the epoch are far below 2 to the power of
        // 53, so no digit is lost.
        p.insert(QStringLiteral("createdAt"), double(createdAt));
        p.insert(QStringLiteral("messageHash"), QStringLiteral("H-") + QLatin1String(id));
        return withPushType(p, QLatin1String(pushType));
    };
    // A minute back, so that a row can also use t + 1 and still have a createdAt in the past.
    const qint64 t = nowMs() - 60000;

    // The newest stands in the middle of the list, so neither taking the first nor taking the last
    // record passes.
    QTest::newRow("newest createdAt wins")
            << QJsonArray{policy("a", t - 2), policy("b", t), policy("c", t - 1)} << QStringList() << "b";
    // A later record has to be strictly newer to replace an earlier one.
    QTest::newRow("equal createdAt keeps list order")
            << QJsonArray{policy("a", t), policy("b", t), policy("c", t)} << QStringList() << "a";
    // The record is the only candidate and still does not show: a createdAt of 0 or below rules it
    // out, while 1 is enough two rows further down.
    QTest::newRow("createdAt 0 never") << QJsonArray{policy("a", 0)} << QStringList() << QString();
    QTest::newRow("negative createdAt never") << QJsonArray{policy("a", -5)} << QStringList() << QString();
    QTest::newRow("createdAt 1 beats 0") << QJsonArray{policy("a", 0), policy("b", 1)} << QStringList() << "b";
    // The record c is the newest, but its fncode "f" differs from F by case, and a belongs to G.
    // That leaves b, the oldest of the three.
    QTest::newRow("other fncode not considered")
            << QJsonArray{policy("a", t, "login_user", "G"), policy("b", t - 1), policy("c", t + 1, "login_user", "f")}
            << QStringList() << "b";
    // The newer a is passed over, because its hash is listed as shown, and the older b takes its
    // place.
    QTest::newRow("broadcast already shown skipped")
            << QJsonArray{policy("a", t, "broadcast"), policy("b", t - 1, "broadcast")} << strings({"H-a"}) << "b";
    QTest::newRow("only broadcast shown") << QJsonArray{policy("a", t, "broadcast")} << strings({"H-a"}) << QString();
    // The list of shown hashes applies to broadcasts alone. A login_user or specify message with a
    // listed hash stays a candidate.
    QTest::newRow("login_user with a shown hash not filtered")
            << QJsonArray{policy("a", t, "login_user"), policy("b", t - 1, "broadcast")} << strings({"H-a"}) << "a";
    QTest::newRow("specify with a shown hash not filtered")
            << QJsonArray{policy("a", t, "specify")} << strings({"H-a"}) << "a";
    QTest::newRow("broadcast hash compared by case") << QJsonArray{policy("a", t, "broadcast")} << strings({"h-a"}) << "a";
}

// Performs one operation on the row's records and checks that just the chosen one was counted,
// shown and removed, while the others keep their counters and their order.
void tst_Display::selection()
{
    QFETCH(QJsonArray, policies);
    QFETCH(QStringList, shownBroadcasts);
    QFETCH(QString, shown);

    Env env(m_config);
    for (const QString &hash : shownBroadcasts)
        TrvTest::writeIni(env.data.broadcastPath(), {{hash, QStringLiteral("1")}});
    QStringList ids;
    for (int i = 0; i < policies.size(); ++i) {
        const QJsonObject policy = policies.at(i).toObject();
        ids.append(policy.value(QStringLiteral("id")).toString());
        env.addPolicy(QStringLiteral("p") + QString::number(i), policy);
    }
    env.load();
    // The loaded list has the order of the policy keys p0, p1 and so on, which the rows with equal
    // createdAt depend on.
    QCOMPARE(env.loadedIds(), ids);

    env.operate(kKey);
    for (const QString &id : ids) {
        const QStringList entry = env.counter(id);
        QCOMPARE(entry.size(), 4);
        // Only the chosen record is counted, from -1 to 0. Records passed over stay at -1 and so
        // lose none of their matches.
        QCOMPARE(entry.at(2), id == shown ? QStringLiteral("0") : QStringLiteral("-1"));
    }
    if (shown.isEmpty()) {
        QVERIFY(popups().isEmpty());
        QCOMPARE(env.loadedIds(), ids);
        QTRY_VERIFY(env.receiptsIdle());
        QCOMPARE(m_peer->requestCount("/read"), 0);
        return;
    }
    QCOMPARE(popups().size(), 1);
    ids.removeOne(shown);
    QCOMPARE(env.loadedIds(), ids);
    QVERIFY(waitForOpenReceipt(shown));
}

// Asks the chooser directly, without the service's display step, to show which of the two moves
// the counter. Choosing counts the matches before the due one; the due match itself is left to the
// display.
void tst_Display::chooseWithoutDisplay()
{
    Env env(m_config);
    QJsonObject older = TrvTest::makePolicy(QStringLiteral("a"), kKey, QStringLiteral("F"));
    QJsonObject newer = TrvTest::makePolicy(QStringLiteral("b"), kKey, QStringLiteral("F"));
    older.insert(QStringLiteral("createdAt"), 100.0);
    newer.insert(QStringLiteral("createdAt"), 200.0);
    // With a matchCount of 1 the newer record needs two matches, so the first choice returns false
    // although it names a record.
    newer.insert(QStringLiteral("matchCount"), 1);
    env.addPolicy(QStringLiteral("p0"), older);
    env.addPolicy(QStringLiteral("p1"), newer);
    env.load();

    OperationMessage chosen;
    // Any value other than -1 would do. It shows that the chooser resets the index when it finds
    // nothing.
    int index = 7;
    QVERIFY(!env.service->chooser().chooseMessage(QStringLiteral("G"), chosen, index));
    QCOMPARE(index, -1);
    // The first choice only counts; the second says to show; neither shows or removes anything.
    QVERIFY(!env.service->chooser().chooseMessage(QStringLiteral("F"), chosen, index));
    // The position in the loaded list, where b was added second.
    QCOMPARE(index, 1);
    QCOMPARE(chosen.id, QStringLiteral("b"));
    QCOMPARE(env.counter(QStringLiteral("b")).at(2), QStringLiteral("0"));
    QVERIFY(env.service->chooser().isDisplayCounterOpen(chosen));
    QVERIFY(env.service->chooser().chooseMessage(QStringLiteral("F"), chosen, index));
    QCOMPARE(chosen.id, QStringLiteral("b"));
    // Still 0 after a choice that returned true. Because the step to 1 is left to the display, a
    // message that cannot be shown stays due.
    QCOMPARE(env.counter(QStringLiteral("b")).at(2), QStringLiteral("0"));
    QCOMPARE(env.loadedIds(), strings({"a", "b"}));
    QVERIFY(popups().isEmpty());

    // Closed by hand: the older record is chosen instead.
    env.setCounter(QStringLiteral("b"), strings({"1", "1", "1", "b.png"}));
    QVERIFY(!env.service->chooser().isDisplayCounterOpen(chosen));
    QVERIFY(!env.service->chooser().advanceDisplayCounter(chosen));
    // True at the first call: the older record has no matchCount of its own set here and is due at
    // its first match, so the change of index to 0 is also the fallback to the older message.
    QVERIFY(env.service->chooser().chooseMessage(QStringLiteral("F"), chosen, index));
    QCOMPARE(index, 0);
    QCOMPARE(chosen.id, QStringLiteral("a"));
}

void tst_Display::matchCountSteps_data()
{
    QTest::addColumn<int>("matchCount");
    QTest::addColumn<QStringList>("counters"); // item 2 after each operation
    QTest::addColumn<int>("shownAt");          // 1-based, 0 for never

    QTest::newRow("0") << 0 << strings({"0", "0"}) << 1;
    // The count goes 0, 1, 2, and the message shows when it reaches the limit, at the third
    // operation, which is matchCount + 1. The fourth finds no record left, so the count stays at
    // 2.
    QTest::newRow("2") << 2 << strings({"0", "1", "2", "2"}) << 3;
    // The count starts at -1, which already equals this limit, so the counter is closed from the
    // outset and nothing ever shows.
    QTest::newRow("-1") << -1 << strings({"-1", "-1", "-1"}) << 0;
}

// Repeats the operation and compares the complete counter entry after each one, so a wrong step is
// reported where it happens and not just at the end.
void tst_Display::matchCountSteps()
{
    QFETCH(int, matchCount);
    QFETCH(QStringList, counters);
    QFETCH(int, shownAt);

    Env env(m_config);
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m1"), kKey, QStringLiteral("F"));
    policy.insert(QStringLiteral("matchCount"), matchCount);
    env.addPolicy(QStringLiteral("p0"), policy);
    env.load();
    // The end is a double in the JSON. Converted to an integer first, it prints as plain digits,
    // which is how the counter entry holds it.
    const QString end = QString::number(qint64(policy.value(QStringLiteral("end")).toDouble()));

    for (int op = 1; op <= counters.size(); ++op) {
        env.operate(kKey);
        QCOMPARE(env.counter(QStringLiteral("m1")),
                 QStringList({end, QString::number(matchCount), counters.at(op - 1), QStringLiteral("m1.png")}));
        // The popup is not closed between operations, so from the showing on one popup is expected
        // each time; a second would mean that the message was shown twice.
        const bool shownNow = shownAt != 0 && op >= shownAt;
        QCOMPARE(popups().size(), shownNow ? 1 : 0);
        QCOMPARE(env.loadedIds().isEmpty(), shownNow);
    }
    // A receipt that is expected gets up to 5 s, while its absence is watched for just 200 ms, so
    // that the row with -1 does not hold up the run.
    QCOMPARE(m_peer->waitForRequests("/read", 1, shownAt ? 5000 : 200), shownAt != 0);
    QVERIFY(m_peer->requestCount("/read") <= 1);
}

// A policy published again with another matchCount keeps its counter entry, whose item 1 is
// still the old limit: the counting step writes the record's own matchCount over it.
void tst_Display::countingWritesTheRecordsMatchCount()
{
    Env env(m_config);
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m1"), kKey, QStringLiteral("F"));
    policy.insert(QStringLiteral("matchCount"), 5);
    env.addPolicy(QStringLiteral("p0"), policy);
    env.load();
    const QString end = QString::number(qint64(policy.value(QStringLiteral("end")).toDouble()));
    QCOMPARE(env.counter(QStringLiteral("m1")),
             QStringList({end, QStringLiteral("5"), QStringLiteral("-1"), QStringLiteral("m1.png")}));

    // Stored under the same key p0, so it takes the place of the first version of the policy.
    policy.insert(QStringLiteral("matchCount"), 1);
    env.addPolicy(QStringLiteral("p0"), policy);
    env.load();
    // Loading leaves an existing entry alone. The new limit reaches it only with the next counted
    // match.
    QCOMPARE(env.counter(QStringLiteral("m1")).value(1), QStringLiteral("5"));

    env.operate(kKey);
    QCOMPARE(env.counter(QStringLiteral("m1")),
             QStringList({end, QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("m1.png")}));
    QCOMPARE(popups().size(), 0);
    // The second operation is the record's matchCount + 1: it shows.
    env.operate(kKey);
    QCOMPARE(popups().size(), 1);
    QCOMPARE(env.counter(QStringLiteral("m1")),
             QStringList({end, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("m1.png")}));
    QVERIFY(m_peer->waitForRequests("/read", 1, 5000));
}

void tst_Display::periodBounds_data()
{
    // Each moment is tested one step outside, on and one step inside both bounds, so taking either
    // end as exclusive would fail a row.
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("candidate");
    // The period 1000..2000, both ends inside.
    QTest::newRow("before from") << qint64(999) << false;
    QTest::newRow("at from") << qint64(1000) << true;
    QTest::newRow("just after from") << qint64(1001) << true;
    QTest::newRow("just before end") << qint64(1999) << true;
    QTest::newRow("at end") << qint64(2000) << true;
    QTest::newRow("after end") << qint64(2001) << false;
}

// The choice's own period test, at the moment given: the clock cannot be set, and waiting for the
// period's first or last millisecond would race it.
void tst_Display::periodBounds()
{
    QFETCH(qint64, now);
    QFETCH(bool, candidate);
    OperationMessage record;
    record.fncode = QStringLiteral("F");
    record.from = 1000;
    record.end = 2000;
    // Positive, and together with the matching fncode and the empty set of shown hashes it leaves
    // the period as the only reason to skip the record.
    record.createdAt = 500;
    record.pushType = OperationMessage::Broadcast;
    using Skip = TRVPolicyRules::Skip;
    // The values are compared as int, so a failure prints the two numbers.
    QCOMPARE(int(TRVPolicyRules::candidateTest(record, QStringLiteral("F"), {}, now)),
             int(candidate ? Skip::None : Skip::OutsidePeriod));
}

// With a matchCount of 1 the first operation counts and the second is due. The file is taken away
// in between, then put back, to show that the message waits for it without a new load.
void tst_Display::missingFileIsRetried()
{
    Env env(m_config);
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m1"), kKey, QStringLiteral("F"));
    policy.insert(QStringLiteral("matchCount"), 1);
    env.addPolicy(QStringLiteral("p0"), policy);
    env.load();
    const QString file = env.data.userFolder() + QStringLiteral("m1.png");
    QCOMPARE(env.service->loadedMessages().first().window.imageLocalPath, file);

    env.operate(kKey);
    QCOMPARE(env.counter(QStringLiteral("m1")).at(2), QStringLiteral("0"));

    // Due now, but the file is gone: nothing moves, nothing is sent.
    QVERIFY(QFile::remove(file));
    env.operate(kKey);
    // Done twice: had the first attempt moved the counter to 1, it would be closed, and the
    // message would be lost by the time its file returns.
    env.operate(kKey);
    QCOMPARE(env.counter(QStringLiteral("m1")).at(2), QStringLiteral("0"));
    QCOMPARE(env.loadedIds(), QStringList(QStringLiteral("m1")));
    QVERIFY(popups().isEmpty());
    QTRY_VERIFY(env.receiptsIdle());
    QCOMPARE(m_peer->requestCount("/read"), 0);

    Env::writeImage(file);
    // Nothing was loaded again. The record still in the list finds its file under the same path
    // and only now takes the counter from 0 to 1.
    env.operate(kKey);
    QCOMPARE(env.counter(QStringLiteral("m1")).mid(1), strings({"1", "1", "m1.png"}));
    QCOMPARE(popups().size(), 1);
    QVERIFY(env.loadedIds().isEmpty());
    QVERIFY(waitForOpenReceipt(QStringLiteral("m1")));
}

void tst_Display::pictureBeyondBoundNotShown_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // The size is one that the file merely declares. The expected reason names the declared size,
    // here 20000 x 20000, which at four bytes a pixel would take 1.6 GB.
    QTest::newRow("PNG declaring 20000 x 20000")
            << QStringLiteral("m1.png") << PopupTest::pngDeclaring(QSize(20000, 20000))
            << QStringLiteral("declares 20000 x 20000 pixels");
    QTest::newRow("GIF declaring a 16000 x 16000 screen")
            << QStringLiteral("m1.gif") << PopupTest::gifDeclaring(QSize(16000, 16000))
            << QStringLiteral("declares 16000 x 16000 pixels");
    // The kind is told from the content, so a GIF under a .png name is measured as a GIF.
    QTest::newRow("the same GIF named .png") << QStringLiteral("m1.png") << PopupTest::gifDeclaring(QSize(16000, 16000))
                                             << QStringLiteral("declares 16000 x 16000 pixels");
    // The picture kinds that are no picture of a message, whatever their name says.
    QTest::newRow("icon of 256 x 256 holding a PNG of 16000 x 16000")
            << QStringLiteral("m1.png") << PopupTest::iconHolding(PopupTest::pngDeclaring(QSize(16000, 16000)))
            << QStringLiteral("is not a PNG, GIF or JPEG picture");
    QTest::newRow("SVG named .png") << QStringLiteral("m1.png") << PopupTest::svgDocument()
                                    << QStringLiteral("is not a PNG, GIF or JPEG picture");
    // Refused for the number of its scans, not for its size: the deadline test uses a picture of
    // the same 8192 x 2048 pixels, and that one reaches the decoder.
    QTest::newRow("progressive JPEG of 8192 x 2048 with 30,000 empty scans")
            << QStringLiteral("m1.jpg")
            << PopupTest::jpegWithEmptyScans(
                       PopupTest::jpegDeclaring(PopupTest::jpeg(QSize(64, 32), true), QSize(8192, 2048)), 30000)
            << QStringLiteral("more than 100 scans");
    // The whole picture is made first; the row then drops its last 40 bytes, so its beginning is
    // in order and just the end is missing.
    const QByteArray jpeg = PopupTest::jpeg(QSize(64, 32), false);
    QTest::newRow("truncated JPEG") << QStringLiteral("m1.jpg") << jpeg.left(jpeg.size() - 40)
                                    << QStringLiteral("cut short");
    QTest::newRow("truncated GIF") << QStringLiteral("m1.gif")
                                   << PopupTest::animatedGif({PopupTest::plainImage(QSize(40, 30), Qt::red)}, 10).left(40)
                                   << QStringLiteral("cut short");
    // Whole in its structure, but no decoder makes a picture of it.
    QTest::newRow("PNG of broken data") << QStringLiteral("m1.png") << PopupTest::pngDeclaring(QSize(64, 32))
                                        << QStringLiteral("cannot be decoded");
}

// A picture whose decoding misses its deadline counts as one that cannot be shown, and an unchanged
// file is not decoded again in this process.
void tst_Display::pictureMissingDeadlineNotShown()
{
    // Only a picture a worker had taken up is known to be slow. On a loaded machine the 1 ms deadline
    // can pass before a worker took it, and the next display decodes it anew and shows it: such a try
    // says nothing of the memo, so it is made again with a fresh service and data folder.
    for (int attempt = 1;; ++attempt) {
        // A limit on the tries, so that a machine on which no decoding is ever taken up in time
        // ends with a message and not in an endless loop.
        QVERIFY2(attempt <= 20, "no decoding that missed its deadline was memorised");
        DisplayLines lines;
        Env env(m_config);
        // One millisecond is too short for the 8192 x 2048 picture written below, so the first
        // display misses the deadline.
        env.service->setPictureDeadline(1);
        const QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m1"), kKey, QStringLiteral("F"),
                                                       QStringLiteral("http://127.0.0.1:1/m1.png"));
        // Without the small default image: the test writes its own large one under the name that
        // the address ends in.
        env.addPolicy(QStringLiteral("p0"), policy, false);
        const QString file = env.data.userFolder() + QStringLiteral("m1.png");
        QVERIFY(PopupTest::plainImage(QSize(8192, 2048), Qt::blue).save(file, "PNG"));
        env.load();

        env.operate(kKey);
        QVERIFY(popups().isEmpty());
        // The message was due at its first match, yet the counter stays at -1, so the failed
        // display costs it nothing.
        QCOMPARE(env.counter(QStringLiteral("m1")).at(2), QStringLiteral("-1"));
        QVERIFY2(lines.contains(QStringLiteral("record m1 not shown: picture"))
                         && lines.contains(QStringLiteral("was not decoded within 1 ms")),
                 qPrintable(lines.texts().join(QLatin1Char('\n'))));
        // With the normal deadline back there is time enough to decode the picture. If it is
        // refused again, the reason is the remembered miss.
        env.service->setPictureDeadline(TRVPictureDecoder::defaultDeadline);
        env.operate(kKey);
        if (!lines.contains(QStringLiteral("missed its decoding deadline"))) {
            closePopups();
            // In this branch the second operation may have shown the message and sent a receipt.
            // It has to arrive before the requests are cleared, or it would be counted in the next
            // try.
            QTRY_VERIFY(env.receiptsIdle());
            m_peer->clearRequests();
            continue;
        }
        QVERIFY(popups().isEmpty());
        QCOMPARE(env.counter(QStringLiteral("m1")).at(2), QStringLiteral("-1"));
        QTRY_VERIFY(env.receiptsIdle());
        QCOMPARE(m_peer->requestCount("/read"), 0);

        // Another file under the name is decoded anew, and shows.
        Env::writeImage(file);
        env.operate(kKey);
        QCOMPARE(popups().size(), 1);
        QCOMPARE(env.counter(QStringLiteral("m1")).at(2), QStringLiteral("0"));
        QVERIFY(waitForOpenReceipt(QStringLiteral("m1")));
        return;
    }
}

// A file that declares a picture beyond the bound counts as one that cannot be shown.
void tst_Display::pictureBeyondBoundNotShown()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    DisplayLines lines;
    Env env(m_config);
    const QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m1"), kKey, QStringLiteral("F"),
                                                   QStringLiteral("http://127.0.0.1:1/") + name);
    // Adds the policy without its usual image, since the row's bytes have to be the file under
    // that name.
    env.addPolicy(QStringLiteral("p0"), policy, false);
    const QString file = env.data.userFolder() + name;
    QVERIFY(PopupTest::writeFile(file, bytes));
    env.load();

    env.operate(kKey);
    // The second operation finds the message still in the list and refuses it again, without
    // having counted the first.
    env.operate(kKey);
    QVERIFY(popups().isEmpty());
    QCOMPARE(env.counter(QStringLiteral("m1")).at(2), QStringLiteral("-1"));
    QCOMPARE(env.loadedIds(), QStringList(QStringLiteral("m1")));
    QTRY_VERIFY(env.receiptsIdle());
    QCOMPARE(m_peer->requestCount("/read"), 0);
    QVERIFY2(lines.contains(QStringLiteral("record m1 not shown: picture")) && lines.contains(reason),
             qPrintable(lines.texts().join(QLatin1Char('\n'))));

    // A picture within the bound under the same name shows at the next match.
    QVERIFY(PopupTest::plainImage(QSize(40, 30), Qt::red).save(file, name.endsWith(QLatin1String(".gif")) ? "GIF" : "PNG")
            || PopupTest::writeFile(file, PopupTest::animatedGif({PopupTest::plainImage(QSize(40, 30), Qt::red)}, 10)));
    env.operate(kKey);
    QCOMPARE(popups().size(), 1);
    QCOMPARE(env.counter(QStringLiteral("m1")).at(2), QStringLiteral("0"));
    QVERIFY(waitForOpenReceipt(QStringLiteral("m1")));
}

// Shows a broadcast to one user and then offers it to a second one on the same device, together
// with a personal message of the same hash. The list of shown broadcasts has to be shared, while
// inbox and counters belong to the user.
void tst_Display::broadcastOncePerDevice()
{
    Env env(m_config);
    QJsonObject broadcast = withPushType(TrvTest::makePolicy(QStringLiteral("b1"), kKey, QStringLiteral("F")),
                                         QStringLiteral("broadcast"));
    QJsonObject personal = TrvTest::makePolicy(QStringLiteral("u1"), kKey, QStringLiteral("F"));
    personal.insert(QStringLiteral("messageHash"), broadcast.value(QStringLiteral("messageHash")));
    // One millisecond older than the broadcast, so the broadcast would win for the second user if
    // it were still a candidate.
    personal.insert(QStringLiteral("createdAt"), broadcast.value(QStringLiteral("createdAt")).toDouble() - 1);
    env.addPolicy(QStringLiteral("p0"), broadcast);
    env.load();
    env.operate(kKey);
    const QString end = QString::number(qint64(broadcast.value(QStringLiteral("end")).toDouble()));
    QCOMPARE(env.broadcastKeys(), QStringList(QStringLiteral("hash-b1")));
    // The hash is the key and the end of the message's period its value.
    QCOMPARE(QSettings(env.data.broadcastPath(), QSettings::IniFormat).value(QStringLiteral("hash-b1")).toString(), end);
    QVERIFY(waitForOpenReceipt(QStringLiteral("b1")));
    closePopups();
    // The next waitForOpenReceipt accepts exactly one receipt, so the first user's has to go.
    m_peer->clearRequests();

    // Another user of the device: the broadcast is no candidate; a personal message with the same hash is.
    const QString bobFolder = env.data.sharedFolder() + QStringLiteral("/bob/");
    // Env writes to the folder of its own account, so the second user's folder is filled by hand.
    QVERIFY(QDir().mkpath(bobFolder));
    {
        // In a block of its own, because QSettings writes its file at the latest when it is
        // destroyed, and load has to find the finished inbox.
        QSettings inbox(bobFolder + QStringLiteral("operationMessage_VKSMSG.ini"), QSettings::IniFormat);
        for (const QJsonObject &policy : {broadcast, personal})
            inbox.setValue(policy.value(QStringLiteral("id")).toString(),
                           QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact)).toLocal8Bit());
    }
    Env::writeImage(bobFolder + QStringLiteral("b1.png"));
    Env::writeImage(bobFolder + QStringLiteral("u1.png"));
    // The same context with just the account changed: the same device and installation, another
    // user.
    QVariantMap bob = env.data.userContext();
    bob.insert(QStringLiteral("Account"), QStringLiteral("bob"));
    env.service->setUserContext(bob);
    env.load();
    QCOMPARE(env.loadedIds(), strings({"b1", "u1"}));

    env.operate(kKey);
    QVERIFY(waitForOpenReceipt(QStringLiteral("u1")));
    QCOMPARE(env.loadedIds(), QStringList(QStringLiteral("b1")));
    const QSettings bobCounters(bobFolder + QStringLiteral("operationMessage.ini"), QSettings::IniFormat);
    // Passed over and not counted, so the broadcast's counter is still at its start. It is read
    // from bob's own file, because env.counter looks into that of the first account.
    QCOMPARE(bobCounters.value(QStringLiteral("b1")).toStringList().at(2), QStringLiteral("-1"));
    // Only broadcasts are listed for the device.
    QCOMPARE(env.broadcastKeys(), QStringList(QStringLiteral("hash-b1")));

    // Nothing is left to show for bob.
    closePopups();
    // The personal message has been shown and removed, and the broadcast is still barred by its
    // hash.
    env.operate(kKey);
    QVERIFY(popups().isEmpty());
}

// A message with a page address needs the page's file, named by the last part of the address, in
// the user folder. What follows depends on whether the web module was built in, so the checks are
// split below.
void tst_Display::pageMessageUsesPageFile()
{
    Env env(m_config);
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("w1"), kKey, QStringLiteral("F"));
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("border"), true);
    // Replaces the image as the content to show; w1.html is also the name that the counter entry
    // records.
    window.insert(QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/pages/w1.html"));
    policy.insert(QStringLiteral("window"), window);
    env.addPolicy(QStringLiteral("p0"), policy, false);
    QFile page(env.data.userFolder() + QStringLiteral("w1.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><body><p>Hello</p></body></html>");
    page.close();
    env.load();
    const QStringList before = env.counter(QStringLiteral("w1"));

    env.operate(kKey);
#ifdef TRV_WITH_WEBENGINE
    // Shown at its first match, so limit and count are both 0.
    QCOMPARE(env.counter(QStringLiteral("w1")).mid(1), strings({"0", "0", "w1.html"}));
    const QList<QWidget *> shown = popups();
    QCOMPARE(shown.size(), 1);
    QVERIFY(isWebPopup(shown.first()));
    QVERIFY(waitForOpenReceipt(QStringLiteral("w1")));
    Q_UNUSED(before)
#else
    // Without the web module the page is not shown and its counter stays as it was.
    QVERIFY(popups().isEmpty());
    QCOMPARE(env.counter(QStringLiteral("w1")), before);
    QVERIFY(m_peer->requests("/read").isEmpty());
#endif
}

// ---- why a message did not show -------------------------------------------------------------------

void tst_Display::displayCategoryOffByDefault()
{
    // Checked before a capture exists, so it is the category's default that is seen.
    QVERIFY(!lcDisplay().isDebugEnabled());
    Env env(m_config);
    env.addPolicy(QStringLiteral("p0"), TrvTest::makePolicy(QStringLiteral("m0"), kKey, QStringLiteral("F")));
    env.addPolicy(QStringLiteral("p1"), TrvTest::makePolicy(QStringLiteral("m1"), kKey, QStringLiteral("F")));
    env.load();
    DisplayLines lines(false);
    env.operate(kKey);
    // Both messages are due at their first match, and each operation shows one. The silence below
    // therefore covers two complete displays and not just a refused one.
    env.operate(kKey);
    QCOMPARE(popups().size(), 2);
    QVERIFY2(lines.texts().isEmpty(), qPrintable(lines.texts().join(QLatin1Char('\n'))));
}

// Gives each record another reason to be passed over and expects a line for each. The offsets from
// t rank the records: seen, closed and soon are newer than winner, so they would be chosen if
// their reason were missed.
void tst_Display::displayCategoryReasons()
{
    Env env(m_config);
    const qint64 t = nowMs() - 60000;
    const auto policy = [&](const char *id, qint64 createdAt, const char *fncode = "F") {
        const QString describe = qstrcmp(fncode, "F") == 0 ? kKey : QStringLiteral("X-") + QLatin1String(id);
        QJsonObject p = TrvTest::makePolicy(QLatin1String(id), describe, QLatin1String(fncode));
        p.insert(QStringLiteral("createdAt"), double(createdAt));
        return p;
    };
    env.addPolicy(QStringLiteral("p0"), withPushType(policy("seen", t + 9), QStringLiteral("broadcast")));
    env.addPolicy(QStringLiteral("p1"), policy("other", t + 8, "G"));
    env.addPolicy(QStringLiteral("p2"), policy("closed", t + 7));
    QJsonObject soon = policy("soon", t + 6);
    // Long enough to be loaded within the period, short enough to be over soon. The wait after
    // load makes sure that it has ended before the operation.
    const qint64 soonEnd = nowMs() + 200;
    soon.insert(QStringLiteral("end"), double(soonEnd));
    env.addPolicy(QStringLiteral("p3"), soon);
    QJsonObject winner = policy("winner", t + 5);
    winner.insert(QStringLiteral("matchCount"), 1);
    env.addPolicy(QStringLiteral("p4"), winner);
    env.addPolicy(QStringLiteral("p5"), policy("older", t + 4));
    TrvTest::writeIni(env.data.broadcastPath(), {{QStringLiteral("hash-seen"), QStringLiteral("1")}});
    // Limit and count are both 0, so the counter is closed before the first operation, as after a
    // display.
    env.setCounter(QStringLiteral("closed"),
                   {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("closed.png")});
    env.load();
    QTRY_VERIFY(nowMs() > soonEnd);

    // Created after load, so the lines belong to the operations alone.
    DisplayLines lines;
    env.operate(kKey);
    const QStringList expected = {
            QStringLiteral("operation ") + kKey + QStringLiteral(" matched fncode F"),
            QStringLiteral("record seen skipped: broadcast hash-seen already shown on this device"),
            QStringLiteral("record other skipped: other fncode G"),
            QStringLiteral("record closed skipped: counter closed (entry: 1, 0, 0, closed.png)"),
            QStringLiteral("record soon skipped: outside its period"),
            QStringLiteral("record older skipped: createdAt ") + QString::number(t + 4)
                    + QStringLiteral(" not newer than ") + QString::number(t + 5) + QStringLiteral(" of winner"),
            QStringLiteral("chose record winner"),
            QStringLiteral("counter of winner advanced to 0 of 1"),
    };
    // Each line is looked for by itself. Their order and any further lines are not checked, and a
    // missing one is reported with everything that was captured.
    for (const QString &line : expected)
        QVERIFY2(lines.contains(line),
                 qPrintable(line + QStringLiteral("\n--- got:\n") + lines.texts().join(QLatin1Char('\n'))));

    // Due now, but its file is gone.
    QVERIFY(QFile::remove(env.data.userFolder() + QStringLiteral("winner.png")));
    // The second match makes winner due, so the line now says "reaches 1" and not "advanced". The
    // file is looked for only then, and its absence stops the display.
    env.operate(kKey);
    QVERIFY(lines.contains(QStringLiteral("counter of winner reaches 1")));
    QVERIFY(lines.contains(QStringLiteral("record winner not shown: file missing")));
    QVERIFY(popups().isEmpty());

    // A malformed entry.
    env.setCounter(QStringLiteral("closed"), {QStringLiteral("1"), QStringLiteral("2")});
    env.operate(kKey);
    QVERIFY(lines.contains(QStringLiteral("record closed skipped: counter closed (entry: 1, 2)")));

    // None of it reaches the diagnostic log.
    for (const QString &entry : env.logEntries()) {
        // Loading and matching may write to the diagnostic log; every other entry would be a
        // display reason that got into it.
        QVERIFY2(entry.startsWith(QLatin1String("MessagePolicyReply: ")) || entry.startsWith(QLatin1String("action = ")),
                 qPrintable(entry));
    }
}

void tst_Display::imageMessageNamedForScreenReaders_data()
{
    QTest::addColumn<QJsonValue>("alt");
    QTest::addColumn<QString>("pictureName");
    QTest::newRow("with window.alt") << QJsonValue(QStringLiteral("A ruler across a plan")) << "A ruler across a plan";
    // Undefined stands for a policy without the member, which is different from a null or empty
    // one. The picture then takes the name of the message.
    QTest::newRow("without") << QJsonValue(QJsonValue::Undefined) << "Title of m0";
}

// The shown image popup carries the policy's window.name as its title and name, and its picture
// the alternative text, or the name without one.
void tst_Display::imageMessageNamedForScreenReaders()
{
    QFETCH(QJsonValue, alt);
    QFETCH(QString, pictureName);
    Env env(m_config);
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m0"), QStringLiteral("A-B-C-D"), QStringLiteral("K0"));
    // Without an alt the window object is left exactly as makePolicy built it.
    if (!alt.isUndefined()) {
        QJsonObject window = policy.value(QStringLiteral("window")).toObject();
        window[QStringLiteral("alt")] = alt;
        policy[QStringLiteral("window")] = window;
    }
    env.addPolicy(QStringLiteral("p0"), policy);
    env.load();
    env.operate(QStringLiteral("A-B-C-D"));
    QCOMPARE(popups().size(), 1);
    // Also proves the kind of popup: a web popup, which popups() lists as well, would give a null
    // pointer here.
    auto *popup = qobject_cast<TRVOperationGraphPopup *>(popups().first());
    QVERIFY(popup);
    QCOMPARE(popup->windowTitle(), QStringLiteral("Title of m0"));
    QCOMPARE(popup->accessibleName(), QStringLiteral("Title of m0"));
    // The picture's name is separate from that of its window. In the row with an alt the two
    // differ, so setting just one of them would fail.
    QCOMPARE(popup->findChild<TRVDragableLabel *>()->accessibleName(), pictureName);
    QVERIFY(waitForOpenReceipt(QStringLiteral("m0")));
}

TRV_TEST_MAIN(tst_Display)
#include "tst_display.moc"
