// Read receipts that survive failures: kept on disk until the message server answers, sent
// again with growing waits and at the next loadMessages, bounded in number and age. Against a
// real HTTP peer; "offline" is the peer's port with nothing listening on it.

#include "ChildHost.h"
#include "HttpPeer.h"
#include "OperationServerConfig.h"
#include "TestEnvironment.h"
#include "TRVOperationMessageService.h"
#include "TRVReceiptOutbox.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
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
class DisplayWarnings
{
public:
    DisplayWarnings()
    {
        previous() = qInstallMessageHandler(&DisplayWarnings::handler);
        lines().clear();
    }
    ~DisplayWarnings() { qInstallMessageHandler(previous()); }
    QStringList all() const { return lines(); }

private:
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && context.category && qstrcmp(context.category, "trv.operationmessage.display") == 0) {
            lines().append(message);
            return;
        }
        if (previous())
            previous()(type, context, message);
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

private:
    OperationServerConfig m_config;
    QStringList entries() const;
    QStringList logEntriesStartingWith(const QString &prefix) const;
    void newService();
    //! Sends one receipt while offline and waits until it is kept after its failure.
    void failOffline(const QString &id, int action);
    void goOffline() { server.reset(); }
    void goOnline();
    HttpPeer &peer() { return *server; }

    int port = 0;
    std::unique_ptr<HttpPeer> server;
    std::unique_ptr<TrvTest::DataLocation> data;
    std::unique_ptr<TRVOperationMessageService> service;
};

void TestOutbox::goOnline()
{
    if (server)
        return;
    server.reset(new HttpPeer(port));
    QCOMPARE(server->port(), port);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    server->setRoute("POST", "/read", ok);
}

void TestOutbox::initTestCase()
{
    port = HttpPeer::unusedPort();
    goOnline();
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("OperationMessageServer"), peer().url()},
                                     {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")},
                                     {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    QCOMPARE(m_config.operationMessageServer(), peer().url());
    // Short waits, so that the attempts while the host runs show within a test.
    TRVReceiptOutbox::setBackoff(150, 600);
}

void TestOutbox::init()
{
    goOnline();
    peer().clearRequests();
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

void TestOutbox::failOffline(const QString &id, int action)
{
    goOffline();
    const int before = entries().size();
    service->SendReadMessageRequest(id, action);
    // Kept before any answer, and still kept after the failure.
    QCOMPARE(entries().size(), before + 1);
    const QString key = entries().last();
    QTRY_COMPARE(
            QSettings(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat).value(key).toStringList().value(1),
            QStringLiteral("1"));
}

void TestOutbox::answeredReceiptLeavesNothing()
{
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QCOMPARE(entries().size(), 1);
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_VERIFY(entries().isEmpty());
    QTest::qWait(400);
    QCOMPARE(peer().requestCount("/read"), 1);
}

void TestOutbox::offlineThenOnlineDeliversOnceInOrder()
{
    failOffline(QStringLiteral("m1"), 0);
    failOffline(QStringLiteral("m2"), 1);
    failOffline(QStringLiteral("m3"), 2);

    // While offline, the attempts go on and fail; nothing is lost.
    QTest::qWait(400);
    QCOMPARE(entries().size(), 3);

    goOnline();
    service->loadMessages();
    QVERIFY(peer().waitForRequests("/read", 3));
    QTRY_VERIFY(entries().isEmpty());
    QTest::qWait(700);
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
    QTest::qWait(800);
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
    QTest::qWait(800);
    QCOMPARE(peer().requestCount("/read"), 1);
}

// Kept by one host process, delivered by the next one: the real library in the test host.
void TestOutbox::survivesHostRestart()
{
    failOffline(QStringLiteral("m9"), 2);
    const QString body = QSettings(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat)
                                 .value(entries().first())
                                 .toStringList()
                                 .value(4);
    QVERIFY(body.startsWith(QLatin1String("id=m9&")));
    service.reset();
    goOnline();

    ChildHost host;
    host.writeConfig({{QStringLiteral("OperationMessageServer"), peer().url()},
                      {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")}});
    host.setDataHome(data->root() + QStringLiteral("/data"));
    const ChildHost::Result result =
            host.run({QStringLiteral("context:alice"), QStringLiteral("load"), QStringLiteral("wait:1500")});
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
    QCOMPARE(warnings.all().size(), 1);
    QVERIFY(warnings.all().first().contains(oldest));
    QTest::qWait(100); // the failure of m1 comes and goes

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
    QTest::qWait(300);
    QCOMPARE(peer().requestCount("/read"), 1);
    QCOMPARE(peer().requests("/read").first().body, QByteArray("id=young"));
    QCOMPARE(warnings.all().size(), 2);
    QVERIFY(warnings.all().join(QLatin1Char('\n')).contains(QStringLiteral("older than 7 days")));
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
    QTest::qWait(500);
    QFile::setPermissions(data->userFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(peer().requestCount("/read"), 2);
    QVERIFY(!QFileInfo(path).isFile());
    QCOMPARE(logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: ")).size(), 2);
}

TRV_TEST_MAIN(TestOutbox)
#include "tst_outbox.moc"
