// Read receipts that survive failures: kept on disk until the message server answers, sent
// again with growing waits and at the next loadMessages, bounded in number, age, size and time;
// sent to the message server only, whatever the file says. Against real HTTP peers; "offline"
// is the peer's own port with nothing listening on it.

#include "ChildHost.h"
#include "HttpPeer.h"
#include "MessageCapture.h"
#include "OperationServerConfig.h"
#include "TestEnvironment.h"
#include "TRVOperationMessageService.h"
#include "TRVReceiptOutbox.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtCore/QFileInfo>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Warnings of the display category, captured while an instance lives.
class DisplayWarnings : public TrvTest::MessageCapture
{
public:
    DisplayWarnings()
        : MessageCapture("trv.operationmessage.display", {QtWarningMsg})
    {
    }
};

} // namespace

class TestOutbox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void answeredReceiptLeavesNothing();
    void offlineThenOnlineDeliversOnceInOrder();
    void serverErrorThenSuccessDeliversOnce_data();
    void serverErrorThenSuccessDeliversOnce();
    void clientErrorIsDropped();
    void survivesHostRestart();
    void quitBeforeAnswerSendsAgain();
    void boundedInNumber();
    void boundedInAge();
    void unwritableOutbox_data();
    void unwritableOutbox();

    void foreignAddressGetsNothing_data();
    void foreignAddressGetsNothing();
    void redirectGoesNowhere();
    void untrustedEntriesDroppedFirst_data();
    void untrustedEntriesDroppedFirst();
    void fileLargerThanAnyWrittenIsDropped();
    void oversizedReceiptSentNotKept();
    void unusableAddress_data();
    void unusableAddress();
    void tricklingAnswerCannotHoldTheOutbox();
    void endlessAnswerIsAbortedAndKept();
    void answerIsOneLogEntry_data();
    void answerIsOneLogEntry();
    void fileReadAgainOnlyWhenChanged();

private:
    OperationServerConfig m_config;
    QStringList entries() const;
    QStringList entry(const QString &key) const;
    //! Writes one entry into the outbox file as the library does, or as anyone else might.
    void plant(const QString &key, const QVariant &value) const;
    static QString ownKey(qint64 firstSent, int sequence);
    static QStringList ownValue(qint64 firstSent, const QString &url, const QString &body);
    QStringList logEntriesStartingWith(const QString &prefix) const;
    void newService();
    //! Sends one receipt while offline and waits until it is kept after its failure.
    void failOffline(const QString &id, int action);
    //! Nothing in flight or due: every receipt that went has been answered, and no other goes.
    bool idle() const { return service->receiptOutbox()->idle(); }
    //! Every kept receipt has been tried at least \a attempts times.
    bool attemptsAtLeast(int attempts) const;
    void goOffline() { server->stopListening(); }
    void goOnline() { server->resumeListening(); }
    HttpPeer &peer() { return *server; }

    std::unique_ptr<HttpPeer> server;
    std::unique_ptr<HttpPeer> attacker; //!< an address no receipt may reach
    std::unique_ptr<TrvTest::DataLocation> data;
    std::unique_ptr<TRVOperationMessageService> service;
};

void TestOutbox::initTestCase()
{
    server.reset(new HttpPeer);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    server->setRoute("POST", "/read", ok);
    attacker.reset(new HttpPeer);
    attacker->setRoute("POST", "/read", ok);
    attacker->setRoute("POST", "/steal", ok);
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("OperationMessageServer"), peer().url()},
                                     {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")},
                                     {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    QCOMPARE(m_config.operationMessageServer(), peer().url());
}

void TestOutbox::init()
{
    goOnline();
    peer().clearRequests();
    attacker->clearRequests();
    data.reset(new TrvTest::DataLocation);
    newService();
}

void TestOutbox::cleanup()
{
    service.reset();
    data.reset();
    goOnline();
}

void TestOutbox::newService()
{
    service.reset(new TRVOperationMessageService(m_config));
    service->setUserContext(data->userContext());
    // Short waits, so that the attempts while the host runs show within a test.
    service->receiptOutbox()->setBackoff(150, 600);
}

QStringList TestOutbox::entry(const QString &key) const
{
    return QSettings(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat).value(key).toStringList();
}

void TestOutbox::plant(const QString &key, const QVariant &value) const
{
    QSettings file(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat);
    file.setValue(key, value);
}

QString TestOutbox::ownKey(qint64 firstSent, int sequence)
{
    return QStringLiteral("%1-%2").arg(firstSent, 13, 10, QLatin1Char('0')).arg(sequence, 5, 10, QLatin1Char('0'));
}

QStringList TestOutbox::ownValue(qint64 firstSent, const QString &url, const QString &body)
{
    return {QString::number(firstSent), QStringLiteral("1"), QString::number(firstSent), url, body};
}

QStringList TestOutbox::entries() const
{
    const QSettings file(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat);
    return file.allKeys();
}

QStringList TestOutbox::logEntriesStartingWith(const QString &prefix) const
{
    QFile file(data->logPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList result;
    for (const QString &chunk : QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        if (chunk.mid(9).startsWith(prefix))
            result.append(chunk.mid(9));
    }
    return result;
}

bool TestOutbox::attemptsAtLeast(int attempts) const
{
    const QStringList keys = entries();
    for (const QString &key : keys) {
        if (entry(key).value(1).toInt() < attempts)
            return false;
    }
    return !keys.isEmpty();
}

void TestOutbox::failOffline(const QString &id, int action)
{
    goOffline();
    const int before = entries().size();
    service->SendReadMessageRequest(id, action);
    // Kept before any answer, and still kept after the failure.
    QCOMPARE(entries().size(), before + 1);
    const QString key = entries().last();
    QTRY_COMPARE(entry(key).value(1), QStringLiteral("1"));
}

void TestOutbox::answeredReceiptLeavesNothing()
{
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QCOMPARE(entries().size(), 1);
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_VERIFY(entries().isEmpty());
    QTRY_VERIFY(idle());
    QCOMPARE(peer().requestCount("/read"), 1);
}

void TestOutbox::offlineThenOnlineDeliversOnceInOrder()
{
    failOffline(QStringLiteral("m1"), 0);
    failOffline(QStringLiteral("m2"), 1);
    failOffline(QStringLiteral("m3"), 2);

    // While offline, the attempts go on and fail; nothing is lost.
    QTRY_VERIFY(attemptsAtLeast(2));
    QCOMPARE(entries().size(), 3);

    goOnline();
    service->loadMessages();
    QVERIFY(peer().waitForRequests("/read", 3));
    QTRY_VERIFY(entries().isEmpty());
    QTRY_VERIFY(idle());
    const QList<HttpPeer::Request> requests = peer().requests("/read");
    QCOMPARE(requests.size(), 3);
    QStringList order;
    for (const HttpPeer::Request &r : requests) {
        order << QString::fromUtf8(r.body).section(QLatin1Char('&'), 0, 1);
        QCOMPARE(r.header("Authorization"), QByteArray("24680").toBase64());
    }
    QCOMPARE(order,
             QStringList({QStringLiteral("id=m1&gid=user-1"), QStringLiteral("id=m2&gid=user-1"),
                          QStringLiteral("id=m3&gid=user-1")}));
    QVERIFY(requests.at(0).body.contains("type=open"));
    QVERIFY(requests.at(1).body.contains("type=click"));
    QVERIFY(requests.at(2).body.contains("type=close"));

    // A resent receipt logs as a receipt: the same request line again (also for the attempts
    // while offline), and the answer.
    const QStringList sent = logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: "));
    QVERIFY(sent.size() >= 6);
    QCOMPARE(sent.mid(sent.size() - 3), sent.mid(0, 3));
    for (const QString &line : sent)
        QVERIFY(sent.mid(0, 3).contains(line));
    QCOMPARE(logEntriesStartingWith(QStringLiteral("ReadMessageReply: ")),
             QStringList() << QStringLiteral("ReadMessageReply: {\"code\":0}")
                           << QStringLiteral("ReadMessageReply: {\"code\":0}")
                           << QStringLiteral("ReadMessageReply: {\"code\":0}"));
}

void TestOutbox::serverErrorThenSuccessDeliversOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("500") << 500;
    QTest::newRow("503") << 503;
    QTest::newRow("408") << 408;
    QTest::newRow("429") << 429;
}

// Resent while the host runs, with no loadMessages: the same body again, and once answered, never more.
void TestOutbox::serverErrorThenSuccessDeliversOnce()
{
    QFETCH(int, status);
    HttpPeer::Reply failure;
    failure.status = status;
    failure.body = "{\"code\":1}";
    peer().enqueue("POST", "/read", failure);

    service->SendReadMessageRequest(QStringLiteral("m1"), 1);
    QVERIFY(peer().waitForRequests("/read", 2, 5000));
    QTRY_VERIFY(entries().isEmpty());
    QTRY_VERIFY(idle());
    const QList<HttpPeer::Request> requests = peer().requests("/read");
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1).body, requests.at(0).body);
    QCOMPARE(logEntriesStartingWith(QStringLiteral("ReadMessageReply: ")),
             QStringList({QStringLiteral("ReadMessageReply: {\"code\":1}"),
                          QStringLiteral("ReadMessageReply: {\"code\":0}")}));
}

void TestOutbox::clientErrorIsDropped()
{
    HttpPeer::Reply bad;
    bad.status = 400;
    bad.body = "{\"code\":400}";
    peer().enqueue("POST", "/read", bad);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_VERIFY(entries().isEmpty());
    service->loadMessages();
    QTRY_VERIFY(idle());
    QCOMPARE(peer().requestCount("/read"), 1);
}

// Kept by one host process, delivered by the next one: the real library in the test host.
void TestOutbox::survivesHostRestart()
{
    failOffline(QStringLiteral("m9"), 2);
    const QString body = entry(entries().first()).value(4);
    QVERIFY(body.startsWith(QLatin1String("id=m9&")));
    service.reset();
    goOnline();

    ChildHost host;
    host.writeConfig({{QStringLiteral("OperationMessageServer"), peer().url()},
                      {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")}});
    host.setDataHome(data->root() + QStringLiteral("/data"));
    const ChildHost::Result result =
            host.run({QStringLiteral("context:alice"), QStringLiteral("load"),
                      QStringLiteral("waitempty:") + TRVReceiptOutbox::filePath(data->userFolder())});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    const QList<HttpPeer::Request> requests = peer().requests("/read");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(QString::fromUtf8(requests.first().body), body);
    QVERIFY(entries().isEmpty());
}

// A host that quits before the answer: the receipt goes again, so the server may count it twice.
void TestOutbox::quitBeforeAnswerSendsAgain()
{
    HttpPeer::Reply slow = HttpPeer::Reply();
    slow.body = "{\"code\":0}";
    slow.delayMs = 3000;
    peer().enqueue("POST", "/read", slow);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(peer().waitForRequests("/read", 1));
    service.reset();
    QCOMPARE(entries().size(), 1);

    newService();
    service->loadMessages();
    QVERIFY(peer().waitForRequests("/read", 2));
    QTRY_VERIFY(entries().isEmpty());
    const QList<HttpPeer::Request> requests = peer().requests("/read");
    QCOMPARE(requests.at(1).body, requests.at(0).body);
}

void TestOutbox::boundedInNumber()
{
    // 500 kept receipts already, the oldest first.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        QSettings file(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat);
        for (int i = 0; i < TRVReceiptOutbox::MaxEntries; ++i) {
            const qint64 t = now - 100000 + i;
            file.setValue(QStringLiteral("%1-%2").arg(t, 13, 10, QLatin1Char('0')).arg(0, 5, 10, QLatin1Char('0')),
                          QStringList{QString::number(t), QStringLiteral("1"), QString::number(now + 3600000),
                                      peer().url(QStringLiteral("/read")), QStringLiteral("id=old%1").arg(i)});
        }
    }
    const QString oldest = entries().first();
    DisplayWarnings warnings;
    goOffline();
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QCOMPARE(entries().size(), TRVReceiptOutbox::MaxEntries);
    QVERIFY(!entries().contains(oldest));
    QCOMPARE(warnings.texts().size(), 1);
    QVERIFY(warnings.texts().first().contains(oldest));
    // The failure of m1 comes and is kept, before the server is back.
    QTRY_COMPARE(entry(entries().last()).value(1), QStringLiteral("1"));

    goOnline();
    service->loadMessages();
    // Resent oldest first: the first one is the oldest that was kept.
    QVERIFY(peer().waitForRequests("/read", 3));
    const QList<HttpPeer::Request> requests = peer().requests("/read");
    QCOMPARE(requests.at(0).body, QByteArray("id=old1"));
    QCOMPARE(requests.at(1).body, QByteArray("id=old2"));
}

void TestOutbox::boundedInAge()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 tooOld = now - TRVReceiptOutbox::MaxAgeMs - 1000;
    const qint64 young = now - TRVReceiptOutbox::MaxAgeMs + 60000;
    {
        QSettings file(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat);
        file.setValue(QStringLiteral("%1-00000").arg(tooOld, 13, 10, QLatin1Char('0')),
                      QStringList{QString::number(tooOld), QStringLiteral("9"), QString::number(now),
                                  peer().url(QStringLiteral("/read")), QStringLiteral("id=stale")});
        file.setValue(QStringLiteral("%1-00000").arg(young, 13, 10, QLatin1Char('0')),
                      QStringList{QString::number(young), QStringLiteral("9"), QString::number(now),
                                  peer().url(QStringLiteral("/read")), QStringLiteral("id=young")});
        file.setValue(QStringLiteral("garbage"), QStringLiteral("not a receipt"));
    }
    DisplayWarnings warnings;
    service->loadMessages();
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_VERIFY(entries().isEmpty());
    QTRY_VERIFY(idle());
    QCOMPARE(peer().requestCount("/read"), 1);
    QCOMPARE(peer().requests("/read").first().body, QByteArray("id=young"));
    QCOMPARE(warnings.texts().size(), 2);
    QVERIFY(warnings.texts().join(QLatin1Char('\n')).contains(QStringLiteral("older than 7 days")));
}

void TestOutbox::unwritableOutbox_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("read-only user folder") << true;
    QTest::newRow("outbox name taken by a folder") << false;
}

// Nothing can be kept: each receipt still goes out once, as it always did, and nothing breaks.
void TestOutbox::unwritableOutbox()
{
    QFETCH(bool, readOnlyFolder);
    const QString path = TRVReceiptOutbox::filePath(data->userFolder());
    if (readOnlyFolder) {
#ifdef Q_OS_UNIX
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
#endif
        QVERIFY(QFile::setPermissions(data->userFolder(), QFile::ReadOwner | QFile::ExeOwner));
        // Windows keeps a folder's read-only attribute from its files only.
        QFile probe(data->userFolder() + QStringLiteral("probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(data->userFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("a read-only folder still takes new files here");
        }
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    HttpPeer::Reply failure;
    failure.status = 500;
    peer().enqueue("POST", "/read", failure);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    service->SendReadMessageRequest(QStringLiteral("m2"), 1);
    QVERIFY(peer().waitForRequests("/read", 2));
    service->loadMessages();
    QTRY_VERIFY(idle());
    QFile::setPermissions(data->userFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(peer().requestCount("/read"), 2);
    QVERIFY(!QFileInfo(path).isFile());
    QCOMPARE(logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: ")).size(), 2);
}

// ---- what the file names cannot send anything anywhere else ------------------------------------

void TestOutbox::foreignAddressGetsNothing_data()
{
    QTest::addColumn<QString>("address");
    const QString server = peer().url();
    QTest::newRow("another host's /read") << attacker->url(QStringLiteral("/read"));
    QTest::newRow("another host's other path") << attacker->url(QStringLiteral("/steal"));
    QTest::newRow("the message server, another path") << server + QStringLiteral("/steal");
    QTest::newRow("the message server, with a query") << server + QStringLiteral("/read?to=") + attacker->url();
    QTest::newRow("the message server, with user info")
            << QString(server).replace(QStringLiteral("http://"), QStringLiteral("http://user:pw@"))
                    + QStringLiteral("/read");
}

// A planted entry older than a real one: sent oldest first, it would go before it.
void TestOutbox::foreignAddressGetsNothing()
{
    QFETCH(QString, address);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    plant(ownKey(now - 2000, 0), ownValue(now - 2000, address, QStringLiteral("id=planted&type=open")));
    plant(ownKey(now - 1000, 0), ownValue(now - 1000, peer().url(QStringLiteral("/read")), QStringLiteral("id=real")));
    DisplayWarnings warnings;
    service->loadMessages();
    QTRY_VERIFY(entries().isEmpty());

    QCOMPARE(attacker->requestCount(), 0);
    const QList<HttpPeer::Request> requests = peer().requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().path, QByteArray("/read"));
    QCOMPARE(requests.first().body, QByteArray("id=real"));
    QCOMPARE(requests.first().header("Authorization"), QByteArray("24680").toBase64());
    QCOMPARE(warnings.texts().size(), 1);
    QVERIFY2(warnings.texts().first().contains(QStringLiteral("another address")), qPrintable(warnings.texts().first()));
    // The receipts of this process still go to the message server.
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(peer().waitForRequests("/read", 2));
    QTRY_VERIFY(entries().isEmpty());
    QCOMPARE(attacker->requestCount(), 0);
}

// A redirect of the message server is its answer: the access code does not follow it.
void TestOutbox::redirectGoesNowhere()
{
    HttpPeer::Reply moved;
    moved.status = 307;
    moved.headers.append({"Location", attacker->url(QStringLiteral("/read")).toUtf8()});
    peer().enqueue("POST", "/read", moved);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_VERIFY(entries().isEmpty());
    service->SendReadMessageRequest(QStringLiteral("m2"), 0);
    QVERIFY(peer().waitForRequests("/read", 2));
    QTRY_VERIFY(entries().isEmpty());
    QCOMPARE(attacker->requestCount(), 0);
}

void TestOutbox::untrustedEntriesDroppedFirst_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("another address") << "address";
    QTest::newRow("first sent in the future") << "future";
    QTest::newRow("larger than an entry may be") << "large";
    QTest::newRow("not a value the library writes") << "value";
    QTest::newRow("not a key the library writes") << "key";
}

// 500 planted entries, all newer than the two real ones: counted, they would push the real ones out.
void TestOutbox::untrustedEntriesDroppedFirst()
{
    QFETCH(QString, kind);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString read = peer().url(QStringLiteral("/read"));
    const QStringList real{ownKey(now - 60000, 0), ownKey(now - 50000, 0)};
    {
        QSettings file(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat);
        file.setValue(real.at(0), ownValue(now - 60000, read, QStringLiteral("id=real1")));
        file.setValue(real.at(1), ownValue(now - 50000, read, QStringLiteral("id=real2")));
        const QString large(TRVReceiptOutbox::MaxEntryBytes, QLatin1Char('x'));
        for (int i = 0; i < TRVReceiptOutbox::MaxEntries; ++i) {
            const qint64 t = kind == QLatin1String("future") ? now + 3600000 + i : now - 40000 + i;
            const QString body = QStringLiteral("id=planted%1").arg(i);
            if (kind == QLatin1String("address"))
                file.setValue(ownKey(t, 0), ownValue(t, attacker->url(QStringLiteral("/read")), body));
            else if (kind == QLatin1String("large"))
                file.setValue(ownKey(t, 0), ownValue(t, read, body + large));
            else if (kind == QLatin1String("value"))
                file.setValue(ownKey(t, 0),
                              QStringList{QString::number(t), QStringLiteral("one"), QString::number(t), read, body});
            else if (kind == QLatin1String("key"))
                file.setValue(ownKey(t + 1, 0), ownValue(t, read, body));
            else
                file.setValue(ownKey(t, 0), ownValue(t, read, body));
        }
    }
    DisplayWarnings warnings;
    goOffline();
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    const QStringList kept = entries();
    QCOMPARE(kept.size(), 3);
    QCOMPARE(kept.mid(0, 2), real);
    QCOMPARE(entry(kept.at(2)).value(4).section(QLatin1Char('&'), 0, 0), QStringLiteral("id=m1"));
    QTRY_COMPARE(entry(kept.at(2)).value(1), QStringLiteral("1"));
    QCOMPARE(warnings.texts().size(), TRVReceiptOutbox::MaxEntries);
    QVERIFY(!warnings.texts().join(QLatin1Char('\n')).contains(real.at(0)));

    goOnline();
    service->loadMessages();
    QVERIFY(peer().waitForRequests("/read", 3));
    QTRY_VERIFY(entries().isEmpty());
    QSet<QByteArray> delivered;
    for (const HttpPeer::Request &request : peer().requests("/read"))
        delivered.insert(request.body.split('&').first());
    QCOMPARE(delivered, QSet<QByteArray>({"id=real1", "id=real2", "id=m1"}));
    QCOMPARE(attacker->requestCount(), 0);
}

void TestOutbox::fileLargerThanAnyWrittenIsDropped()
{
    {
        QFile file(TRVReceiptOutbox::filePath(data->userFolder()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray line = "k=" + QByteArray(120 * 1024, 'x') + '\n';
        for (int i = 0; i < 100; ++i)
            QVERIFY(file.write(line) == line.size());
    }
    DisplayWarnings warnings;
    goOffline();
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QCOMPARE(entries().size(), 1);
    QVERIFY(QFileInfo(TRVReceiptOutbox::filePath(data->userFolder())).size() < 4096);
    QCOMPARE(warnings.texts().size(), 1);
    QVERIFY(warnings.texts().first().contains(QStringLiteral("more than this library ever writes")));
}

// A receipt too large to keep goes once, as it would have without the outbox.
void TestOutbox::oversizedReceiptSentNotKept()
{
    // Address and body one byte beyond the bound (the peer takes form bodies up to 8 KiB only).
    const QByteArray empty = "id=m1&gid=user-1&type=open&client={\"clientVer\":\"6.0.1\",\"cloudVer\":\"\","
                             "\"location\":\"\"}&vks=true";
    const int length =
            TRVReceiptOutbox::MaxEntryBytes + 1 - service->receiptOutbox()->address().toString().size() - empty.size();
    QVariantMap context = data->userContext();
    context.insert(QStringLiteral("Location"), QString(length, QLatin1Char('L')));
    service->setUserContext(context);
    DisplayWarnings warnings;
    HttpPeer::Reply failure;
    failure.status = 503;
    peer().enqueue("POST", "/read", failure);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(entries().isEmpty());
    QVERIFY(peer().waitForRequests("/read", 1));
    QCOMPARE(peer().requests("/read").first().body,
             QByteArray(empty).replace("\"location\":\"", "\"location\":\"" + QByteArray(length, 'L')));
    QCOMPARE(warnings.texts().size(), 1);
    QVERIFY(warnings.texts().first().contains(QStringLiteral("m1 open not kept")));
    // Kept receipts are still kept.
    service->setUserContext(data->userContext());
    failOffline(QStringLiteral("m2"), 0);
    QCOMPARE(entries().size(), 1);
}

void TestOutbox::unusableAddress_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("reason"); // empty: usable
    QTest::newRow("empty") << QString() << "no message server configured (OperationMessageServer is empty)";
    QTest::newRow("no scheme") << "127.0.0.1:8080"
                               << "the message server address \"127.0.0.1:8080\" is not an http or https address";
    QTest::newRow("ftp") << "ftp://127.0.0.1"
                         << "the message server address \"ftp://127.0.0.1\" is not an http or https address";
    QTest::newRow("no host") << "http://"
                             << "the message server address \"http://\" is not an http or https address";
    QTest::newRow("http") << "http://127.0.0.1:1" << QString();
    QTest::newRow("https") << "https://example.com/api" << QString();
}

// Without an address nothing is sent and nothing is kept, and kept receipts stay for a later configuration.
void TestOutbox::unusableAddress()
{
    QFETCH(QString, server);
    QFETCH(QString, reason);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    plant(ownKey(now - 1000, 0), ownValue(now - 1000, peer().url(QStringLiteral("/read")), QStringLiteral("id=kept")));
    QNetworkAccessManager network;
    TRVReceiptOutbox box(service.get(), &network, server, QStringLiteral("24680"));
    QCOMPARE(box.unavailableReason(), reason);
    QCOMPARE(box.address(), reason.isEmpty() ? QUrl(server + QStringLiteral("/read")) : QUrl());
    if (!reason.isEmpty()) {
        box.send(data->userFolder(), QStringLiteral("id=m1"), QStringLiteral("m1 open"));
        box.resendAll(data->userFolder());
        QCOMPARE(entries().size(), 1);
        QCOMPARE(box.fileReads(), 0);
    }
}

// A resend whose answer trickles one byte every 200 ms ends at the deadline; the others go on.
void TestOutbox::tricklingAnswerCannotHoldTheOutbox()
{
    failOffline(QStringLiteral("m1"), 0);
    failOffline(QStringLiteral("m2"), 1);
    service->receiptOutbox()->setDeadline(1500);
    HttpPeer::Reply trickle;
    trickle.body = "{";
    trickle.endless = " ";
    trickle.endlessEveryMs = 200;
    goOnline();
    peer().enqueue("POST", "/read", trickle);
    service->loadMessages();
    QTRY_VERIFY_WITH_TIMEOUT(entries().isEmpty(), 10000);
    const QList<HttpPeer::Request> requests = peer().requests("/read");
    QCOMPARE(requests.size(), 3);
    QVERIFY(requests.at(0).body.startsWith("id=m1&"));
    QVERIFY(requests.at(1).body.startsWith("id=m2&"));
    QCOMPARE(requests.at(2).body, requests.at(0).body);
}

// Read up to its bound, then aborted and kept like any receipt without a whole answer; logged once, cut.
void TestOutbox::endlessAnswerIsAbortedAndKept()
{
    // Under Wine the peer takes no further request on its port once an endless answer was aborted.
    if (TrvTest::runningUnderWine())
        QSKIP("Wine's loopback sockets: the peer answers nothing after an aborted endless answer");
    HttpPeer::Reply endless;
    endless.body = "{\"code\":0}";
    endless.endless = "\n\n09:00:00 SendReadMessageRequest: forged\n\n";
    peer().enqueue("POST", "/read", endless);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    const QString key = entries().value(0);
    QTRY_COMPARE(entry(key).value(1), QStringLiteral("1"));
    // Sent again after its wait, and answered this time.
    QVERIFY(peer().waitForRequests("/read", 2));
    QTRY_VERIFY(entries().isEmpty());

    const QStringList replies = logEntriesStartingWith(QStringLiteral("ReadMessageReply: "));
    QCOMPARE(replies.size(), 2);
    QVERIFY(replies.at(0).startsWith(
            QStringLiteral("ReadMessageReply: {\"code\":0}\\n\\n09:00:00 SendReadMessageRequest: forged\\n\\n")));
    QVERIFY(replies.at(0).endsWith(QStringLiteral("... [cut at 2048 bytes]")));
    QVERIFY(!replies.at(0).contains(QLatin1Char('\n')));
    QCOMPARE(replies.at(1), QStringLiteral("ReadMessageReply: {\"code\":0}"));
    QCOMPARE(logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: forged")), QStringList());
    QCOMPARE(logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: ")).size(), 2);
    QVERIFY(QFileInfo(data->logPath()).size() < 4 * TRVOperationMessageService::MaxLoggedAnswerBytes);
    // The server saw the client go after a few socket buffers, not after all it could send.
    QTRY_COMPARE(peer().streamsEnded("/read"), 1);
    QVERIFY2(peer().bytesStreamed("/read") < 16 * 1024 * 1024,
             QByteArray::number(peer().bytesStreamed("/read")).constData());
}

void TestOutbox::answerIsOneLogEntry_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("logged");
    QTest::newRow("line breaks") << QByteArray("{\"code\":0}\n\n09:00:00 action = forged    fncode = X\r\n")
                                 << "{\"code\":0}\\n\\n09:00:00 action = forged    fncode = X\\r\\n";
    QTest::newRow("NUL, escape, tab, DEL") << QByteArray("ok\0\x1b[2J\t\x7f!", 10) << "ok\\u0000\\u001b[2J\\t\\u007f!";
    QTest::newRow("line separator, NEL") << QByteArray("a\xe2\x80\xa8"
                                                       "b\xc2\x85"
                                                       "c")
                                         << "a\\u2028b\\u0085c";
    QTest::newRow("text kept") << QByteArray("{\"msg\":\"\xe5\xb7\xb2\xe8\xaf\xbb \\\"ok\\\"\"}")
                               << QStringLiteral("{\"msg\":\"已读 \\\"ok\\\"\"}");
    QTest::newRow("longer than logged") << QByteArray(5000, 'a')
                                        << QString(2048, QLatin1Char('a')) + QStringLiteral("... [cut at 2048 bytes]");
    QTest::newRow("cut inside a character")
            << QByteArray(2047, 'a') + QByteArray("\xe6\x9d\xad")
            << QString(2047, QLatin1Char('a')) + QStringLiteral("... [cut at 2048 bytes]");
}

void TestOutbox::answerIsOneLogEntry()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, logged);
    HttpPeer::Reply reply;
    reply.body = answer;
    peer().enqueue("POST", "/read", reply);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_VERIFY(entries().isEmpty());
    QFile file(data->logPath());
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    QCOMPARE(text.count(QStringLiteral("\n\n")), 2);
    QCOMPARE(text.count(QLatin1Char('\n')), 4);
    QCOMPARE(logEntriesStartingWith(QStringLiteral("ReadMessageReply: ")),
             QStringList(QStringLiteral("ReadMessageReply: ") + logged));
}

// Held in memory: steps do not read the file again unless it changed on disk.
void TestOutbox::fileReadAgainOnlyWhenChanged()
{
    const TRVReceiptOutbox *box = service->receiptOutbox();
    for (int i = 0; i < 10; ++i)
        service->SendReadMessageRequest(QStringLiteral("m%1").arg(i), 0);
    QVERIFY(peer().waitForRequests("/read", 10));
    QTRY_VERIFY(entries().isEmpty());
    service->loadMessages();
    QCOMPARE(box->fileReads(), 1);

    // Another writer (another process of the same user) adds a receipt: it is read and sent.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    plant(ownKey(now - 1000, 7), ownValue(now - 1000, peer().url(QStringLiteral("/read")), QStringLiteral("id=other")));
    service->loadMessages();
    QVERIFY(peer().waitForRequests("/read", 11));
    QCOMPARE(peer().requests("/read").last().body, QByteArray("id=other"));
    QTRY_VERIFY(entries().isEmpty());
    QCOMPARE(box->fileReads(), 2);
}

TRV_TEST_MAIN(TestOutbox)
#include "tst_outbox.moc"
