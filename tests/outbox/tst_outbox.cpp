// Read receipts that survive failures: kept on disk until the message server answers, sent
// again with growing waits and at the next loadMessages, bounded in number, age, size and time;
// sent to the message server only, whatever the file says. Against real HTTP peers; "offline"
// is the peer's own port with nothing listening on it.

#include "ChildHost.h"
#include "FaultMount.h"
#include "HttpPeer.h"
#include "MessageCapture.h"
#include "OperationServerConfig.h"
#include "TestEnvironment.h"
#include "TRVOperationMessageService.h"
#include "TRVReceiptOutbox.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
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
    // Qt Test calls initTestCase once before the tests, and init and cleanup around each test
    // function and each of its data rows.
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
    void pauseAfter_data();
    void pauseAfter();
    void loadSendsOnlyWhatIsDue();
    void flappingServerGetsAttemptsByThePause();
    void recoveredServerGetsTheBacklogAtTheBoundedRate();
    void twoProcessesKeepEveryReceipt();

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
    //! Plants \a count receipts, oldest first, that are due now.
    void plantDue(int count) const;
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

    // Members are destroyed in reverse order of declaration, so the service goes before the data
    // folder and the peers it works with.
    std::unique_ptr<HttpPeer> server;
    std::unique_ptr<HttpPeer> attacker; //!< an address no receipt may reach
    std::unique_ptr<TrvTest::DataLocation> data;
    std::unique_ptr<TRVOperationMessageService> service;
};

void TestOutbox::initTestCase()
{
    server.reset(new HttpPeer);
    // The tests take the server offline often; with no idle connection to wait for, it goes at once.
    server->setKeepAlive(false);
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
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    server->setRoute("POST", "/read", ok);
    peer().clearRequests();
    attacker->clearRequests();
    data.reset(new TrvTest::DataLocation);
    newService();
}

void TestOutbox::cleanup()
{
    // The service goes before the data folder, since its outbox works on a file in there.
    // Listening again afterwards undoes a test that stopped while offline.
    service.reset();
    data.reset();
    goOnline();
}

void TestOutbox::newService()
{
    // reset with a new object builds that object before it destroys the old one. A test that plays
    // a restart therefore resets service on its own first, so that two services never share the
    // outbox file.
    service.reset(new TRVOperationMessageService(m_config));
    service->setUserContext(data->userContext());
    // Short waits, so that the attempts while the host runs show within a test.
    service->receiptOutbox()->setBackoff(150, 600);
}

QStringList TestOutbox::entry(const QString &key) const
{
    // Opened anew on each call, so the polling macros see later changes. A missing key gives an
    // empty list, and value(1) of that is an empty string, which simply fails the comparison
    // instead of reading out of range.
    return QSettings(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat).value(key).toStringList();
}

void TestOutbox::plant(const QString &key, const QVariant &value) const
{
    // The settings object writes its changes when it is destroyed at the end of this method, so
    // the entry is on disk when the caller goes on.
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
    // Text mode turns Windows line ends into plain newlines, so splitting at blank lines works on
    // each platform. A log that cannot be opened counts as having no entries.
    QFile file(data->logPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList result;
    for (const QString &chunk : QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        // Each entry starts with a stamp such as "09:00:00 ", eight characters and a space, hence
        // the 9. An answer logged with raw blank lines would fall apart into several chunks here,
        // which is how a forged entry would be noticed.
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
    // An empty outbox is not a success: waiting for more attempts must not pass because the
    // receipts were lost.
    return !keys.isEmpty();
}

// A failing check in here returns from this helper only; the calling test is marked as failed but
// still runs on.
void TestOutbox::failOffline(const QString &id, int action)
{
    goOffline();
    // Compared with the earlier number instead of a fixed one, so that several failures can be
    // piled up in one test.
    const int before = entries().size();
    service->SendReadMessageRequest(id, action);
    // Kept before any answer, and still kept after the failure.
    QCOMPARE(entries().size(), before + 1);
    // The newest key is the receipt just sent. Its attempts are compared for equality with 1, so
    // the first wait before a resend has to outlast the polling step, or the value would be
    // missed.
    const QString key = entries().last();
    QTRY_COMPARE(entry(key).value(1), QStringLiteral("1"));
}

void TestOutbox::answeredReceiptLeavesNothing()
{
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    // No event loop has run since the call, so this proves that the entry is written inside
    // SendReadMessageRequest itself, before any answer can be handled.
    QCOMPARE(entries().size(), 1);
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_VERIFY(entries().isEmpty());
    QTRY_VERIFY(idle());
    // Counted only after the outbox is empty and idle, so that a needless second sending would
    // have had its chance to show.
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
    // The load sends what is due; once that is answered, the others follow oldest first.
    QStringList order;
    for (const HttpPeer::Request &r : requests) {
        order << QString::fromUtf8(r.body).section(QLatin1Char('&'), 0, 1);
        QCOMPARE(r.header("Authorization"), QByteArray("24680").toBase64());
    }
    const QStringList all{QStringLiteral("id=m1&gid=user-1"), QStringLiteral("id=m2&gid=user-1"),
                          QStringLiteral("id=m3&gid=user-1")};
    QStringList rest = all;
    QVERIFY(rest.removeOne(order.first()));
    QCOMPARE(order.mid(1), rest);
    for (const HttpPeer::Request &r : requests) {
        const QByteArray type = r.body.startsWith("id=m1&") ? "type=open"
                : r.body.startsWith("id=m2&")               ? "type=click"
                                                            : "type=close";
        QVERIFY(r.body.contains(type));
    }

    // A resent receipt logs as a receipt: the same request line again (also for the attempts
    // while offline), and the answer.
    const QStringList sent = logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: "));
    QVERIFY(sent.size() >= 6);
    const QStringList first = sent.mid(0, 3);
    for (const QString &line : first)
        QVERIFY(sent.count(line) >= 2);
    for (const QString &line : sent)
        QVERIFY(first.contains(line));
    QCOMPARE(logEntriesStartingWith(QStringLiteral("ReadMessageReply: ")),
             QStringList() << QStringLiteral("ReadMessageReply: {\"code\":0}")
                           << QStringLiteral("ReadMessageReply: {\"code\":0}")
                           << QStringLiteral("ReadMessageReply: {\"code\":0}"));
}

void TestOutbox::serverErrorThenSuccessDeliversOnce_data()
{
    // Statuses that mean the server may accept the receipt later. They keep the entry, unlike the
    // 400 in clientErrorIsDropped.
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
    // Only one failure is queued, so the second request meets the standing answer with code 0 and
    // ends the receipt.
    peer().enqueue("POST", "/read", failure);

    service->SendReadMessageRequest(QStringLiteral("m1"), 1);
    QVERIFY(peer().waitForRequests("/read", 2, 5000));
    QTRY_VERIFY(entries().isEmpty());
    QTRY_VERIFY(idle());
    const QList<HttpPeer::Request> requests = peer().requests("/read");
    QCOMPARE(requests.size(), 2);
    // The body is the stored one, not built again for the resend.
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
    // Status 400 is taken as a final answer: sending the same body again would not change it, so
    // the entry goes although the receipt was refused.
    peer().enqueue("POST", "/read", bad);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_VERIFY(entries().isEmpty());
    // A receipt still kept anywhere would be sent by this call; the count of 1 after idle shows
    // that none was.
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
    // waitForRequests returns once the request has arrived, so with three seconds until the answer
    // the service is destroyed well before it.
    slow.delayMs = 3000;
    peer().enqueue("POST", "/read", slow);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(peer().waitForRequests("/read", 1));
    service.reset();
    // Only an answer removes an entry, and destroying the service is none, so the receipt stays
    // for the next one.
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
    // Resent oldest first once the server answers: after m1 (due first), the oldest that was kept.
    QVERIFY(peer().waitForRequests("/read", 3));
    QList<QByteArray> bodies;
    for (const HttpPeer::Request &request : peer().requests("/read")) {
        if (!request.body.startsWith("id=m1&"))
            bodies.append(request.body);
    }
    QVERIFY(bodies.size() >= 2);
    QCOMPARE(bodies.at(0), QByteArray("id=old1"));
    QCOMPARE(bodies.at(1), QByteArray("id=old2"));
}

void TestOutbox::boundedInAge()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // One second beyond the limit, against one minute inside it for the young entry. That minute
    // leaves the test time to run before the young entry would expire too.
    const qint64 tooOld = now - TRVReceiptOutbox::MaxAgeMs - 1000;
    const qint64 young = now - TRVReceiptOutbox::MaxAgeMs + 60000;
    {
        QSettings file(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat);
        // Nine attempts are recorded for both dated entries, so only their age tells them apart: a
        // high number of attempts alone does not drop a receipt.
        file.setValue(QStringLiteral("%1-00000").arg(tooOld, 13, 10, QLatin1Char('0')),
                      QStringList{QString::number(tooOld), QStringLiteral("9"), QString::number(now),
                                  peer().url(QStringLiteral("/read")), QStringLiteral("id=stale")});
        file.setValue(QStringLiteral("%1-00000").arg(young, 13, 10, QLatin1Char('0')),
                      QStringList{QString::number(young), QStringLiteral("9"), QString::number(now),
                                  peer().url(QStringLiteral("/read")), QStringLiteral("id=young")});
        // Neither the key nor the value has the form of a receipt. It is removed with a warning of
        // its own, which together with the stale entry makes the two warnings counted below.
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
    QTest::addColumn<QString>("fault");
    QTest::newRow("read-only user folder") << "read-only";
    QTest::newRow("outbox name taken by a folder") << "folder";
    QTest::newRow("full file system") << "full";
}

// Nothing can be written: the receipts are held in memory, sent and resent until answered, and
// written to the outbox once it takes them again.
void TestOutbox::unwritableOutbox()
{
    QFETCH(QString, fault);
    const QString path = TRVReceiptOutbox::filePath(data->userFolder());
    FaultMount mount(data->userFolder());
    if (fault == QLatin1String("read-only")) {
        if (!mount.readOnly())
            QSKIP(qPrintable(mount.skipReason()));
    } else if (fault == QLatin1String("full")) {
        if (!mount.full())
            QSKIP(qPrintable(mount.skipReason()));
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    const auto repair = [&]() {
        if (fault == QLatin1String("folder"))
            QVERIFY(QDir(path).removeRecursively());
        else
            QVERIFY(mount.repair());
    };

    // Online: a receipt the server fails is resent from memory and delivered.
    TrvTest::MessageCapture warnings("trv.operationmessage.service", {QtWarningMsg});
    // One warning per held receipt; the stores say for themselves what they could not write.
    const auto held = [&warnings] {
        QStringList texts;
        for (const QString &text : warnings.texts()) {
            if (text.contains(QStringLiteral("held in memory")))
                texts.append(text);
        }
        return texts;
    };
    HttpPeer::Reply failure;
    failure.status = 500;
    peer().enqueue("POST", "/read", failure);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QCOMPARE(service->receiptOutbox()->heldInMemory(), 1);
    QVERIFY(peer().waitForRequests("/read", 2));
    QTRY_VERIFY(idle());
    QCOMPARE(peer().requests("/read").at(1).body, peer().requests("/read").at(0).body);
    QCOMPARE(service->receiptOutbox()->heldInMemory(), 0);
    QCOMPARE(held().size(), 1);
    QVERIFY2(held().first().contains(path) && held().first().contains(QStringLiteral("held in memory")),
             qPrintable(held().first()));

    // Offline: held, resent while the host runs, and written once the folder takes it again.
    goOffline();
    service->SendReadMessageRequest(QStringLiteral("m2"), 1);
    service->SendReadMessageRequest(QStringLiteral("m3"), 2);
    QCOMPARE(service->receiptOutbox()->heldInMemory(), 2);
    QCOMPARE(held().size(), 3);
    service->loadMessages();
    QVERIFY(!QFileInfo(path).isFile() || entries().isEmpty());
    repair();
    QTRY_COMPARE(entries().size(), 2);
    QCOMPARE(service->receiptOutbox()->heldInMemory(), 0);
    QVERIFY(entry(entries().at(0)).value(4).startsWith(QLatin1String("id=m2&")));
    QVERIFY(entry(entries().at(1)).value(4).startsWith(QLatin1String("id=m3&")));

    goOnline();
    service->loadMessages();
    QTRY_VERIFY(entries().isEmpty());
    QTRY_VERIFY(idle());
    QSet<QByteArray> delivered;
    for (const HttpPeer::Request &request : peer().requests("/read"))
        delivered.insert(request.body.split('&').first());
    QCOMPARE(delivered, QSet<QByteArray>({"id=m1", "id=m2", "id=m3"}));
}

void TestOutbox::plantDue(int count) const
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSettings file(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat);
    for (int i = 0; i < count; ++i) {
        const qint64 t = now - 100000 + i;
        file.setValue(ownKey(t, 0),
                      QStringList{QString::number(t), QStringLiteral("3"), QString::number(t),
                                  server->url(QStringLiteral("/read")),
                                  QStringLiteral("id=due%1").arg(i, 2, 10, QLatin1Char('0'))});
    }
}

void TestOutbox::pauseAfter_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<double>("jitter");
    QTest::addColumn<qint64>("pause");
    // First pause 1000 ms, longest 8000 ms; jitter takes three quarters (0) to all (1) of the pause.
    QTest::newRow("no attempt yet") << 0 << 1.0 << qint64(1000);
    QTest::newRow("1, no jitter") << 1 << 0.0 << qint64(750);
    QTest::newRow("1, full") << 1 << 1.0 << qint64(1000);
    QTest::newRow("2, full") << 2 << 1.0 << qint64(2000);
    QTest::newRow("2, no jitter") << 2 << 0.0 << qint64(1500);
    QTest::newRow("3, half") << 3 << 0.5 << qint64(3500);
    QTest::newRow("4, full: the longest") << 4 << 1.0 << qint64(8000);
    QTest::newRow("5, full: capped") << 5 << 1.0 << qint64(8000);
    QTest::newRow("5, no jitter: spread below the cap") << 5 << 0.0 << qint64(6000);
    QTest::newRow("very many attempts") << std::numeric_limits<int>::max() << 1.0 << qint64(8000);
    QTest::newRow("jitter out of range") << 2 << 7.0 << qint64(2000);
}

void TestOutbox::pauseAfter()
{
    QFETCH(int, attempts);
    QFETCH(double, jitter);
    QFETCH(qint64, pause);
    QCOMPARE(TRVReceiptOutbox::pauseAfter(attempts, 1000, 8000, jitter), pause);
}

// A load does not resend a receipt before its pause is over, however often the host loads.
void TestOutbox::loadSendsOnlyWhatIsDue()
{
    service->receiptOutbox()->setBackoff(60000, 600000);
    HttpPeer::Reply busy;
    busy.status = 503;
    peer().setRoute("POST", "/read", busy);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_COMPARE(entry(entries().value(0)).value(1), QStringLiteral("1"));
    for (int i = 0; i < 20; ++i)
        service->loadMessages();
    // A later receipt is the marker: it goes at once, and is the only request since.
    service->SendReadMessageRequest(QStringLiteral("m2"), 0);
    QVERIFY(peer().waitForRequests("/read", 2));
    QTRY_COMPARE(entries().size(), 2);
    QTRY_COMPARE(entry(entries().value(1)).value(1), QStringLiteral("1"));
    service->loadMessages();
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    peer().setRoute("POST", "/read", ok);
    service->SendReadMessageRequest(QStringLiteral("m3"), 0);
    QVERIFY(peer().waitForRequests("/read", 3));
    const QList<HttpPeer::Request> requests = peer().requests("/read");
    QVERIFY(requests.at(0).body.startsWith("id=m1&"));
    QVERIFY(requests.at(1).body.startsWith("id=m2&"));
    QVERIFY(requests.at(2).body.startsWith("id=m3&"));
    // m3's answer lets the two kept ones follow, though their pauses are not over.
    QVERIFY(peer().waitForRequests("/read", 5));
    QTRY_VERIFY(entries().isEmpty());
    QTRY_VERIFY(idle());
    QCOMPARE(peer().requestCount("/read"), 5);
}

// A server that fails, cuts a connection off and fails again while the host loads again and
// again: the receipt is tried no more often than its growing pause allows, and delivered once
// the server answers.
void TestOutbox::flappingServerGetsAttemptsByThePause()
{
    const int first = 100;
    const int longest = 400;
    const int attempts = 5;
    service->receiptOutbox()->setBackoff(first, longest);
    service->receiptOutbox()->setTransferTimeout(300);
    // Only the pause holds the receipt back here, not the rate of a backlog.
    service->receiptOutbox()->setResendInterval(0);
    HttpPeer::Reply failure;
    failure.status = 503;
    peer().setRoute("POST", "/read", failure);
    HttpPeer::Reply cut;
    cut.stall = true;
    cut.stallLength = 100;
    peer().enqueue("POST", "/read", failure);
    peer().enqueue("POST", "/read", cut);

    QElapsedTimer clock;
    clock.start();
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    // The host's own loads, as often as it likes, until the server has seen the attempts.
    while (peer().requestCount("/read") < attempts && clock.elapsed() < 20000) {
        service->loadMessages();
        QTest::qWait(10);
    }
    const qint64 elapsed = clock.elapsed();
    const int made = peer().requestCount("/read");
    QVERIFY2(made >= attempts, qPrintable(QString::number(made)));
    // The most attempts the pauses allow in that time, each pause at its shortest.
    int allowed = 1;
    qint64 spent = 0;
    for (int failed = 1;; ++failed) {
        spent += TRVReceiptOutbox::pauseAfter(failed, first, longest, 0.0);
        if (spent > elapsed)
            break;
        ++allowed;
    }
    QVERIFY2(made <= allowed,
             qPrintable(QStringLiteral("%1 requests in %2 ms, %3 allowed").arg(made).arg(elapsed).arg(allowed)));
    QCOMPARE(entries().size(), 1);

    // Answered again: delivered within the longest pause, once.
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    peer().setRoute("POST", "/read", ok);
    QTRY_VERIFY_WITH_TIMEOUT(entries().isEmpty(), 5000);
    QTRY_VERIFY(idle());
}

// Ten kept receipts at a server that answers again: all delivered, no faster than the rate.
void TestOutbox::recoveredServerGetsTheBacklogAtTheBoundedRate()
{
    const int count = 10;
    const int interval = 300;
    plantDue(count);
    service->receiptOutbox()->setResendInterval(interval);
    QElapsedTimer clock;
    clock.start();
    service->loadMessages();
    QVERIFY(peer().waitForRequests("/read", count, 10000));
    const qint64 elapsed = clock.elapsed();
    QTRY_VERIFY(entries().isEmpty());
    QTRY_VERIFY(idle());
    QCOMPARE(peer().requestCount("/read"), count);
    QVERIFY2(elapsed >= (count - 1) * interval, qPrintable(QString::number(elapsed)));
    const QList<HttpPeer::Request> requests = peer().requests("/read");
    for (int i = 0; i < count; ++i)
        QCOMPARE(requests.at(i).body, QStringLiteral("id=due%1").arg(i, 2, 10, QLatin1Char('0')).toUtf8());
}

// Two processes on one user folder, each keeping receipts as fast as it can while the server is
// down: every receipt of both is in the outbox, under a key of its own.
void TestOutbox::twoProcessesKeepEveryReceipt()
{
    if (TrvTest::runningUnderWine())
        QSKIP("two processes under Wine take longer than the test's bound");
    const int each = 150;
    goOffline();
    QList<QProcess *> children;
    // Both begin in the same millisecond, where keys made from the time alone meet.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 3000;
    for (const char *name : {"a", "b"}) {
        auto *child = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TRV_OUTBOX_CHILD"), QString::fromLatin1(name));
        environment.insert(QStringLiteral("TRV_OUTBOX_CHILD_COUNT"), QString::number(each));
        environment.insert(QStringLiteral("TRV_OUTBOX_CHILD_CONFIG"), m_config.filePath());
        environment.insert(QStringLiteral("TRV_OUTBOX_CHILD_START"), QString::number(start));
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        children.append(child);
    }
    for (QProcess *child : children)
        child->start(QCoreApplication::applicationFilePath(), QStringList());
    for (QProcess *child : children) {
        QVERIFY(child->waitForFinished(60000));
        QCOMPARE(child->exitCode(), 0);
    }
    QSet<QString> bodies;
    const QStringList keys = entries();
    for (const QString &key : keys)
        bodies.insert(entry(key).value(4).section(QLatin1Char('&'), 0, 0));
    QCOMPARE(keys.size(), 2 * each);
    QCOMPARE(bodies.size(), 2 * each);
    QVERIFY(bodies.contains(QStringLiteral("id=a0")) && bodies.contains(QStringLiteral("id=b%1").arg(each - 1)));
}

// ---- what the file names cannot send anything anywhere else ------------------------------------

void TestOutbox::foreignAddressGetsNothing_data()
{
    QTest::addColumn<QString>("address");
    const QString server = peer().url();
    // The rows vary host, path, query and user info one after another. The last three still name
    // the message server, so comparing only the host would let them through: the address has to
    // match as a whole.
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
    // The planted entry is one second older than the real one.
    plant(ownKey(now - 2000, 0), ownValue(now - 2000, address, QStringLiteral("id=planted&type=open")));
    plant(ownKey(now - 1000, 0), ownValue(now - 1000, peer().url(QStringLiteral("/read")), QStringLiteral("id=real")));
    DisplayWarnings warnings;
    service->loadMessages();
    QTRY_VERIFY(entries().isEmpty());

    // An empty outbox alone would not tell dropped from delivered. The request counts do: none of
    // any path at the second peer, and exactly one at the message server.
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
    // Status 307 asks the client to repeat the same POST with its body at the new address, so a
    // client that followed it would hand the receipt to the second peer.
    moved.status = 307;
    moved.headers.append({"Location", attacker->url(QStringLiteral("/read")).toUtf8()});
    peer().enqueue("POST", "/read", moved);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(peer().waitForRequests("/read", 1));
    QTRY_VERIFY(entries().isEmpty());
    // The redirect ended the first receipt without a resend, and a second one shows that sending
    // goes on as usual.
    service->SendReadMessageRequest(QStringLiteral("m2"), 0);
    QVERIFY(peer().waitForRequests("/read", 2));
    QTRY_VERIFY(entries().isEmpty());
    QCOMPARE(attacker->requestCount(), 0);
}

void TestOutbox::untrustedEntriesDroppedFirst_data()
{
    // Each row names one way in which an entry can differ from what the library would have written
    // itself.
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
    // With the two real ones and m1 there are 503 entries. If the number were limited first, the
    // three oldest would go: both real ones and one planted. So invalid entries have to be removed
    // before counting.
    const QStringList real{ownKey(now - 60000, 0), ownKey(now - 50000, 0)};
    {
        QSettings file(TRVReceiptOutbox::filePath(data->userFolder()), QSettings::IniFormat);
        file.setValue(real.at(0), ownValue(now - 60000, read, QStringLiteral("id=real1")));
        file.setValue(real.at(1), ownValue(now - 50000, read, QStringLiteral("id=real2")));
        // As long as the whole bound on its own, so body and address together exceed it whatever
        // their length.
        const QString large(TRVReceiptOutbox::MaxEntryBytes, QLatin1Char('x'));
        for (int i = 0; i < TRVReceiptOutbox::MaxEntries; ++i) {
            // Except for the future row, the times run from now - 40000 to now - 39501: valid in
            // themselves, and newer than the real entries at now - 60000 and now - 50000.
            const qint64 t = kind == QLatin1String("future") ? now + 3600000 + i : now - 40000 + i;
            const QString body = QStringLiteral("id=planted%1").arg(i);
            // Each branch breaks a single thing: the address, the size, the attempts ("one" is no
            // number), or the agreement between key and value, whose times differ by 1 ms. The
            // last branch writes well-formed entries, and there only the future time is wrong.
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
    // All 500 planted entries are gone as soon as the call returns, before anything is sent on.
    QCOMPARE(kept.size(), 3);
    QCOMPARE(kept.mid(0, 2), real);
    QCOMPARE(entry(kept.at(2)).value(4).section(QLatin1Char('&'), 0, 0), QStringLiteral("id=m1"));
    QTRY_COMPARE(entry(kept.at(2)).value(1), QStringLiteral("1"));
    // One warning for each dropped entry, and none that names a real one.
    QCOMPARE(warnings.texts().size(), TRVReceiptOutbox::MaxEntries);
    QVERIFY(!warnings.texts().join(QLatin1Char('\n')).contains(real.at(0)));

    goOnline();
    service->loadMessages();
    QVERIFY(peer().waitForRequests("/read", 3));
    QTRY_VERIFY(entries().isEmpty());
    QSet<QByteArray> delivered;
    // Collected by the first field of the body, so this checks which receipts arrived but not
    // their order.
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
        // Each line has 122883 bytes, so a hundred of them make about 12 MB. The block closes the
        // file, which brings it fully to disk before the service looks.
        const QByteArray line = "k=" + QByteArray(120 * 1024, 'x') + '\n';
        for (int i = 0; i < 100; ++i)
            QVERIFY(file.write(line) == line.size());
    }
    DisplayWarnings warnings;
    goOffline();
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    QCOMPARE(entries().size(), 1);
    // The old content is not carried along: the file now holds little more than m1, and the whole
    // drop gives one warning.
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
    // Address, body with an empty location and this filling add up to MaxEntryBytes + 1. The
    // letter L needs no escaping and takes one byte, so the filling adds exactly its length; the
    // comparison with the received body below confirms the template.
    const int length =
            TRVReceiptOutbox::MaxEntryBytes + 1 - service->receiptOutbox()->address().toString().size() - empty.size();
    QVariantMap context = data->userContext();
    context.insert(QStringLiteral("Location"), QString(length, QLatin1Char('L')));
    service->setUserContext(context);
    DisplayWarnings warnings;
    HttpPeer::Reply failure;
    // A kept receipt would be sent again after a 503. This one has no entry, so there is nothing
    // to resend it from.
    failure.status = 503;
    peer().enqueue("POST", "/read", failure);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    // Checked straight after the call: the receipt never enters the file, not even until its
    // answer comes.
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
    // An older receipt that must still be there after send and resendAll have both been refused.
    plant(ownKey(now - 1000, 0), ownValue(now - 1000, peer().url(QStringLiteral("/read")), QStringLiteral("id=kept")));
    QNetworkAccessManager network;
    // A second outbox built directly on the address under test. It is declared after network and
    // so destroyed before the manager it uses.
    TRVReceiptOutbox box(service.get(), &network, server, QStringLiteral("24680"));
    QCOMPARE(box.unavailableReason(), reason);
    QCOMPARE(box.address(), reason.isEmpty() ? QUrl(server + QStringLiteral("/read")) : QUrl());
    // Only the unusable addresses are tried out, since a usable one would start real requests to
    // wherever it points.
    if (!reason.isEmpty()) {
        box.send(data->userFolder(), QStringLiteral("id=m1"), QStringLiteral("m1 open"));
        box.resendAll(data->userFolder());
        QCOMPARE(entries().size(), 1);
        // The address is checked before the file is touched, so the planted entry is neither
        // judged nor dropped.
        QCOMPARE(box.fileReads(), 0);
    }
}

// A resend whose answer trickles one byte every 200 ms ends at the deadline; the others go on.
void TestOutbox::tricklingAnswerCannotHoldTheOutbox()
{
    failOffline(QStringLiteral("m1"), 0);
    failOffline(QStringLiteral("m2"), 1);
    // The limit covers the whole exchange. A limit on silence would not help here: a byte every
    // 200 ms counts as progress, with about seven of them within the 1500 ms.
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
    // m1 runs into the deadline, m2 is delivered, and then m1 goes again with the same body and
    // gets the standing answer: three requests, with m1 first and last.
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
    // Repeated without end after the body. Written to the log as it is, the blank lines would
    // close the reply entry and the text between them would read as an entry of its own.
    endless.endless = "\n\n09:00:00 SendReadMessageRequest: forged\n\n";
    peer().enqueue("POST", "/read", endless);
    service->SendReadMessageRequest(QStringLiteral("m1"), 0);
    const QString key = entries().value(0);
    // The attempt counts as failed although the body began like a good answer, because the answer
    // never ended.
    QTRY_COMPARE(entry(key).value(1), QStringLiteral("1"));
    // Sent again after its wait, and answered this time.
    QVERIFY(peer().waitForRequests("/read", 2));
    QTRY_VERIFY(entries().isEmpty());

    const QStringList replies = logEntriesStartingWith(QStringLiteral("ReadMessageReply: "));
    QCOMPARE(replies.size(), 2);
    QVERIFY(replies.at(0).startsWith(
            QStringLiteral("ReadMessageReply: {\"code\":0}\\n\\n09:00:00 SendReadMessageRequest: forged\\n\\n")));
    // The log states the cut, so a shortened answer cannot be taken for a complete one.
    QVERIFY(replies.at(0).endsWith(QStringLiteral("... [cut at 2048 bytes]")));
    QVERIFY(!replies.at(0).contains(QLatin1Char('\n')));
    QCOMPARE(replies.at(1), QStringLiteral("ReadMessageReply: {\"code\":0}"));
    QCOMPARE(logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: forged")), QStringList());
    QCOMPARE(logEntriesStartingWith(QStringLiteral("SendReadMessageRequest: ")).size(), 2);
    // Two requests and two replies, one of them cut, fit in here; what was read beyond the logged
    // part is not written.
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
    // The length 10 is given because the data contains a NUL, at which the constructor would
    // otherwise stop.
    QTest::newRow("NUL, escape, tab, DEL") << QByteArray("ok\0\x1b[2J\t\x7f!", 10) << "ok\\u0000\\u001b[2J\\t\\u007f!";
    // The literals are split because a hex escape takes in all hex digits that follow: the letters
    // b and c would become part of the escapes before them.
    QTest::newRow("line separator, NEL") << QByteArray("a\xe2\x80\xa8"
                                                       "b\xc2\x85"
                                                       "c")
                                         << "a\\u2028b\\u0085c";
    // Quotes, backslashes and text beyond ASCII stay as they are; only control characters and line
    // separators are escaped.
    QTest::newRow("text kept") << QByteArray("{\"msg\":\"\xe5\xb7\xb2\xe8\xaf\xbb \\\"ok\\\"\"}")
                               << QStringLiteral("{\"msg\":\"已读 \\\"ok\\\"\"}");
    QTest::newRow("longer than logged") << QByteArray(5000, 'a')
                                        << QString(2048, QLatin1Char('a')) + QStringLiteral("... [cut at 2048 bytes]");
    // 2047 letters and a three-byte character make 2050 bytes. A cut at 2048 would keep only the
    // first byte of that character, so the whole character is left out and 2047 letters remain.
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
    // The log is new for this test and holds one request and one reply, each ended by a blank
    // line: two blank lines, four newlines. Any further newline would have come from the answer.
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
    // Ten receipts, their ten answers and loadMessages share a single read. The outbox's own
    // writes do not count as a change on disk.
    QCOMPARE(box->fileReads(), 1);

    // Another writer (another process of the same user) adds a receipt: it is read and sent.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    plant(ownKey(now - 1000, 7), ownValue(now - 1000, peer().url(QStringLiteral("/read")), QStringLiteral("id=other")));
    service->loadMessages();
    QVERIFY(peer().waitForRequests("/read", 11));
    QCOMPARE(peer().requests("/read").last().body, QByteArray("id=other"));
    QTRY_VERIFY(entries().isEmpty());
    // The planted entry costs exactly one more read, and removing it after its answer costs none.
    QCOMPARE(box->fileReads(), 2);
}

namespace {

// A child of twoProcessesKeepEveryReceipt: keeps its receipts in the test's user folder and ends
// once every one has failed against the offline server and been kept.
int keepReceiptsAsChild()
{
    const QString name = qEnvironmentVariable("TRV_OUTBOX_CHILD");
    const int count = qEnvironmentVariableIntValue("TRV_OUTBOX_CHILD_COUNT");
    TRVOperationMessageService service{OperationServerConfig(qEnvironmentVariable("TRV_OUTBOX_CHILD_CONFIG"))};
    // The test's data location, inherited through the environment.
    service.setUserContext(QVariantMap{{QStringLiteral("Account"), QStringLiteral("alice")},
                                       {QStringLiteral("MrvID"), QStringLiteral("user-1")}});
    service.receiptOutbox()->setBackoff(600000, 600000);
    const qint64 start = qEnvironmentVariable("TRV_OUTBOX_CHILD_START").toLongLong();
    while (QDateTime::currentMSecsSinceEpoch() < start) {
    }
    for (int i = 0; i < count; ++i)
        service.SendReadMessageRequest(name + QString::number(i), 0);
    const QString path = TRVReceiptOutbox::filePath(service.currentUserFolder());
    const auto failedAndKept = [&]() {
        int kept = 0;
        const QSettings file(path, QSettings::IniFormat);
        for (const QString &key : file.allKeys()) {
            const QStringList value = file.value(key).toStringList();
            kept += value.value(4).startsWith(QStringLiteral("id=") + name) && value.value(1).toInt() >= 1 ? 1 : 0;
        }
        return kept;
    };
    QElapsedTimer clock;
    clock.start();
    while (failedAndKept() < count || service.receiptOutbox()->heldInMemory() > 0) {
        if (clock.elapsed() > 50000)
            return 1;
        QTest::qWait(50);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    TrvTest::prepareProcess("TestOutbox");
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("TRV_OUTBOX_CHILD"))
        return keepReceiptsAsChild();
    TestOutbox tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_outbox.moc"
