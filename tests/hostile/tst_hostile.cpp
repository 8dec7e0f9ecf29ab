// Hostile input and faults: garbage inboxes, unusable folders and log files,
// peers that misbehave, and hosts that destroy windows at awkward moments. For
// each: no crash, no hang, no stored entry lost or changed, no secret in any output.
#include "ITRVUserActionCurWid.h"
#include "OperationServerConfig.h"
#include "TRVControlManger.h"
#include "TRVHostEvents.h"
#include "TRVOperationMessageService.h"

#include "HttpPeer.h"
#include "MessageCapture.h"
#include "RefusedPort.h"
#include "TestEnvironment.h"
#include "TestWorkWindow.h"

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// These three values go into the configuration in initTestCase and are what checkNoSecret later
// looks for. They are unusual texts, so finding one in a log means it came from the configuration
// and not from ordinary wording.
const QString kClientSecret = QStringLiteral("client-secret-7f3a9c");
const QString kClientId = QStringLiteral("client-id-5521");
const QString kAuthCode = QStringLiteral("86420");
// Holds a NUL after the first six bytes, so its length must come from sizeof less the terminator
// (14 bytes). Anything that measures it as a C string would see only the part before the NUL.
const char kNulValue[] = "{\"id\":\0\"x\"}\r\n\x1b";

using Inbox = QMap<QString, QByteArray>;

// Reads through a fresh QSettings and turns every value into raw bytes. The map is sorted by key,
// so two snapshots compare equal whatever order the file has; a missing file gives an empty map.
Inbox readInbox(const QString &path)
{
    Inbox entries;
    QSettings inbox(path, QSettings::IniFormat);
    for (const QString &key : inbox.allKeys())
        entries.insert(key, inbox.value(key).toByteArray());
    return entries;
}

// The entries are on disk when this returns, because the QSettings destructor writes them out.
// Keys already in the file and not named in the map stay as they are.
void writeInbox(const QString &path, const Inbox &entries)
{
    QSettings inbox(path, QSettings::IniFormat);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        inbox.setValue(it.key(), it.value());
}

// The id is worked into the other texts too, so policies with different ids differ throughout:
// "p1" gives "W-F-QPushButton-p1" and "K-p1".
QByteArray policyBytes(const QString &id, const QString &imageUrl = QString())
{
    return QJsonDocument(TrvTest::makePolicy(id, QStringLiteral("W-F-QPushButton-") + id, QStringLiteral("K-") + id, imageUrl))
            .toJson(QJsonDocument::Compact);
}

// A peer that answers every connection with headers and then a body that never ends.
class EndlessPeer : public QObject
{
public:
    EndlessPeer()
    {
        // No port is given, so the system picks a free one on the loopback address; url() asks the
        // server for it.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // A pending socket starts as the server's child. Here the peer takes it over, and
                // its timer, a child of the socket, goes with it.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // A request may arrive in several pieces, each raising readyRead. The property
                    // lets only the first one send headers and start a timer; later bytes are read
                    // and dropped.
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    // There is no Content-Length, so the body would end only when the connection
                    // closes, and the peer never closes it.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n");
                    auto *timer = new QTimer(socket);
                    const QByteArray chunk(256 * 1024, 'x');
                    connect(timer, &QTimer::timeout, socket, [socket, chunk] {
                        // Writes only while less than 1 MiB (4 x 256 KiB) is waiting, so at most
                        // about 1.25 MiB is queued here however slowly the other side reads.
                        if (socket->bytesToWrite() < 4 * chunk.size())
                            socket->write(chunk);
                    });
                    // A zero interval fires on each pass of the event loop, which keeps data
                    // flowing without blocking the test running in the same thread.
                    timer->start(0);
                });
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
};

using TrvTest::WorkWindow;

} // namespace

// One configuration, written once in initTestCase, serves all the service tests. Each of them
// builds its own data location, puts an inbox there before the service loads it, and afterwards
// compares the files with a snapshot taken beforehand and calls checkNoSecret. hostDestroysWindows
// stands apart: it drives the control tracker with real widgets and needs no store.
class tst_Hostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void garbageInbox_data();
    void garbageInbox();
    void unusableStore_data();
    void unusableStore();
    void misbehavingPeer_data();
    void misbehavingPeer();
    void endlessBody();
    void hostDestroysWindows_data();
    void hostDestroysWindows();

private:
    void checkNoSecret(const QString &logPath);

    TrvTest::RefusedPort m_refused; //!< the message server: receipts are refused
    OperationServerConfig m_config;
    //! Everything Qt logs in this process, to look for secrets in it.
    std::unique_ptr<TrvTest::MessageCapture> m_messages;
};

void tst_Hostile::initTestCase()
{
    // The service must really hold the secrets, or checkNoSecret would pass without proving
    // anything. Logging is switched on for the same reason.
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("LogEnable"), QStringLiteral("1")},
                                     {QStringLiteral("OAuth2ClientId"), kClientId},
                                     {QStringLiteral("OAuth2ClientSecret"), kClientSecret},
                                     {QStringLiteral("ReadMessageAuthCode"), kAuthCode},
                                     {QStringLiteral("OperationMessageServer"), m_refused.url()}});
    QVERIFY(m_config.logEnable());
    // Debug output of the trv categories is enabled so that it reaches the capture; a filtered
    // message could not be searched.
    QLoggingCategory::setFilterRules(QStringLiteral("trv.*.debug=true"));
    m_messages.reset(new TrvTest::MessageCapture);
}

void tst_Hostile::init()
{
    // Runs before every data row, so a secret found in the captured messages belongs to the row
    // that is running.
    m_messages->clear();
}

void tst_Hostile::cleanupTestCase()
{
    m_messages.reset();
}

// Searches both the log file and the captured Qt messages. A failed QVERIFY2 returns from this
// helper only: the test is marked as failed, but the caller carries on with its next statement.
void tst_Hostile::checkNoSecret(const QString &logPath)
{
    QFile log(logPath);
    // Only a regular file: a device such as /dev/full never ends (Qt 6 reads it for ever).
    const bool regular = QFileInfo(logPath).isFile();
    // A log that is missing, is a folder or cannot be opened counts as empty; the captured
    // messages are still searched.
    const QByteArray written = regular && log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    // The code is also sought in its Base64 form, "ODY0MjA=" for "86420", since encoding it would
    // not hide it.
    for (const QString &secret : {kClientSecret, kClientId, kAuthCode, QString::fromLatin1(kAuthCode.toUtf8().toBase64())}) {
        // The code is five digits: inside a longer number (a time in milliseconds) it is not the code.
        const QRegularExpression alone(QStringLiteral("(?<![0-9])%1(?![0-9])").arg(QRegularExpression::escape(secret)));
        QVERIFY2(!alone.match(QString::fromUtf8(written)).hasMatch(), qPrintable(QStringLiteral("log holds ") + secret));
        for (const QString &line : m_messages->texts())
            QVERIFY2(!alone.match(line).hasMatch(), qPrintable(QStringLiteral("debug output holds ") + secret));
    }
}

// validPolicies is the number of records expected after loading: the three good policies the test
// always adds, plus one where the row's own entry is a valid policy.
void tst_Hostile::garbageInbox_data()
{
    QTest::addColumn<Inbox>("garbage");
    QTest::addColumn<int>("validPolicies");

    QByteArray binary;
    // 7 and 256 share no factor, so every run of 256 steps yields each byte value once (0, 7, 14
    // and so on). The 4096 bytes thus hold every value 16 times, NUL and line ends included.
    for (int i = 0; i < 4096; ++i)
        binary.append(char(i * 7 % 256));
    QTest::newRow("binary") << Inbox{{QStringLiteral("bin"), binary}} << 3;
    QTest::newRow("nul and control bytes")
            << Inbox{{QStringLiteral("nul"), QByteArray::fromRawData(kNulValue, sizeof(kNulValue) - 1)}} << 3;
    // The value looks like a new section and a serialized variant. It has to come back as one
    // plain value and must not change the structure of the file.
    QTest::newRow("ini syntax in value") << Inbox{{QStringLiteral("ini"),
                                                   QByteArray("x\n[General]\nk=@Variant(\\0\\0\\0)\n;")}}
                                         << 3;
    QTest::newRow("huge number") << Inbox{{QStringLiteral("num"), QByteArray(200000, '9')}} << 3;
    // Brackets that are opened and never closed: a parser that recursed without a depth limit
    // would run out of stack here.
    QTest::newRow("deep nesting") << Inbox{{QStringLiteral("deep"), QByteArray(100000, '[')}} << 3;
    QTest::newRow("10 MB value") << Inbox{{QStringLiteral("big"), QByteArray(10 * 1024 * 1024, 'A')}} << 3;
    QByteArray bigPolicy = policyBytes(QStringLiteral("bigname"));
    // This relies on makePolicy writing the title as "Title of " and the id. If that wording
    // changed, nothing would be replaced and the row would quietly test a small policy instead.
    bigPolicy.replace("Title of bigname", QByteArray(2 * 1024 * 1024, 'T'));
    QTest::newRow("2 MB valid policy") << Inbox{{QStringLiteral("bigpolicy"), bigPolicy}} << 4;
    Inbox many;
    for (int i = 0; i < 100000; ++i)
        many.insert(QStringLiteral("junk%1").arg(i), QByteArray("not json ") + QByteArray::number(i));
    QTest::newRow("100,000 keys") << many << 3;
}

void tst_Hostile::garbageInbox()
{
    QFETCH(Inbox, garbage);
    QFETCH(int, validPolicies);

    TrvTest::DataLocation data;
    Inbox entries = garbage;
    for (int i = 0; i < 3; ++i)
        entries.insert(QStringLiteral("valid%1").arg(i), policyBytes(QStringLiteral("valid%1").arg(i)));
    writeInbox(data.inboxPath(), entries);
    // The snapshot is read back from the file instead of reusing entries, and the size check shows
    // that no key was lost or merged on the way to disk.
    const Inbox before = readInbox(data.inboxPath());
    QCOMPARE(before.size(), entries.size());

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    // The second load must add nothing: the counts below would be too high if records or counters
    // were duplicated.
    service.loadMessages();

    QCOMPARE(service.loadedMessages().size(), validPolicies);
    // Nothing was due to expire: every entry is still there, byte for byte.
    QCOMPARE(readInbox(data.inboxPath()), before);
    // Only valid policies get a counter; a garbage entry must not leave a key behind.
    QSettings counters(data.countersPath(), QSettings::IniFormat);
    QCOMPARE(counters.allKeys().size(), validPolicies);
    checkNoSecret(data.logPath());
}

void tst_Hostile::unusableStore_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("missing user folder") << QStringLiteral("missing");
    QTest::newRow("counter file is a folder") << QStringLiteral("counters-folder");
    QTest::newRow("log file is a folder") << QStringLiteral("log-folder");
#ifdef Q_OS_LINUX
    // Every write to /dev/full fails with "no space left on device", which gives a full disk
    // without filling one.
    QTest::newRow("log file on a full disk") << QStringLiteral("log-full");
#endif
#ifdef Q_OS_UNIX
    QTest::newRow("read-only user folder") << QStringLiteral("read-only");
#endif
}

void tst_Hostile::unusableStore()
{
    QFETCH(QString, fault);
    TrvTest::DataLocation data;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QJsonObject expired = TrvTest::makePolicy(QStringLiteral("old"), QStringLiteral("W-F-C-old"), QStringLiteral("K"));
    // An end one second in the past makes this entry due for removal. JSON numbers are doubles,
    // which hold a present-day time in milliseconds exactly.
    expired.insert(QStringLiteral("end"), double(now - 1000));
    const QByteArray due = policyBytes(QStringLiteral("p1"));
    writeInbox(data.inboxPath(),
               {{QStringLiteral("p1"), due},
                {QStringLiteral("old"), QJsonDocument(expired).toJson(QJsonDocument::Compact)}});

    bool storeWritable = true;
    if (fault == QLatin1String("missing")) {
        QVERIFY(QDir(data.userFolder()).removeRecursively());
    } else if (fault == QLatin1String("counters-folder")) {
        // A folder takes the file's place, so opening that path as a file fails even though its
        // surroundings are writable.
        QVERIFY(QDir().mkpath(data.countersPath()));
    } else if (fault == QLatin1String("log-folder")) {
        QVERIFY(QDir().mkpath(data.logPath()));
    } else if (fault == QLatin1String("log-full")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), data.logPath()));
    } else if (fault == QLatin1String("read-only")) {
#ifdef Q_OS_UNIX
        // Permission bits do not stop root, so the fault would not exist and the expected result
        // would be wrong.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
#endif
        // Both levels are locked: without write permission on the folder no file can be created or
        // replaced in it, and the inbox itself must not be writable in place either.
        QVERIFY(QFile::setPermissions(data.userFolder(), QFile::ReadOwner | QFile::ExeOwner));
        QFile::setPermissions(data.inboxPath(), QFile::ReadOwner);
        storeWritable = false;
    }
    // Taken after the fault is set up, so for the missing folder it is empty.
    const Inbox before = readInbox(data.inboxPath());

    {
        // The inner block destroys the service before the inbox is read again, so anything written
        // during its destruction is checked too.
        TRVOperationMessageService service(m_config);
        service.setUserContext(data.userContext());
        service.loadMessages();
        service.loadMessages();
        if (fault == QLatin1String("missing")) {
            QVERIFY(service.loadedMessages().isEmpty());
            QVERIFY2(!QFileInfo::exists(data.userFolder()), "the library creates no folders");
        } else {
            QCOMPARE(service.loadedMessages().size(), 1);
            QCOMPARE(service.loadedMessages().first().id, QStringLiteral("p1"));
        }
        // The service keeps working after a failed write.
        service.writeLog(QStringLiteral("still alive"));
    }

    const Inbox after = readInbox(data.inboxPath());
    // A broken counter or log file must not keep the inbox from being tidied: in those rows the
    // expired entry goes and the other stays byte for byte.
    if (storeWritable && fault != QLatin1String("missing")) {
        QCOMPARE(after.keys(), QStringList{QStringLiteral("p1")}); // only the expired entry went
        QCOMPARE(after.value(QStringLiteral("p1")), due);
    } else {
        QCOMPARE(after, before); // nothing could be written, nothing was lost
    }
#ifdef Q_OS_UNIX
    // Gives the folder its write permission back, without which its files could not be deleted.
    QFile::setPermissions(data.userFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
    checkNoSecret(data.logPath());
}

void tst_Hostile::misbehavingPeer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("stall");
    QTest::addColumn<bool>("redirectLoop");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("fileExpected");

    // The explicit length of 14 keeps the bytes after the NUL. A file is expected although the
    // body is no real picture: with status 200 the download stores what it received.
    QTest::newRow("garbage body, 200") << 200 << QByteArray("\x89PNG\0\xff garbage", 14) << 0 << false << false << false
                                       << true;
    QTest::newRow("error page, 500") << 500 << QByteArray("<html>boom</html>") << 0 << false << false << false << false;
    QTest::newRow("status 999") << 999 << QByteArray("odd") << 0 << false << false << false << false;
    QTest::newRow("redirect loop") << 302 << QByteArray() << 0 << false << true << false << false;
    QTest::newRow("stalled body") << 200 << QByteArray(64 * 1024, 'x') << 0 << true << false << false << false;
    // The answer comes after 3000 ms, beyond the 1000 ms transfer timeout the test sets, so the
    // download must fail. Raising that timeout past the delay would break this row.
    QTest::newRow("slow answer") << 200 << QByteArray("late") << 3000 << false << false << false << false;
    QTest::newRow("refused connection") << 200 << QByteArray() << 0 << false << false << true << false;
}

void tst_Hostile::misbehavingPeer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(bool, stall);
    QFETCH(bool, redirectLoop);
    QFETCH(bool, refused);
    QFETCH(bool, fileExpected);

    TrvTest::DataLocation data;
    HttpPeer peer;
    HttpPeer::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = "image/png";
    reply.delayMs = delayMs;
    reply.stall = stall;
    // The redirect target is the very address being requested, so following it never gets
    // anywhere.
    if (redirectLoop)
        reply.headers.append({"Location", peer.url(QStringLiteral("/files/pic.png")).toUtf8()});
    peer.setRoute("GET", "/files/pic.png", reply);
    const TrvTest::RefusedPort closed;
    const QString url =
            refused ? closed.url(QStringLiteral("/files/pic.png")) : peer.url(QStringLiteral("/files/pic.png"));
    writeInbox(data.inboxPath(), {{QStringLiteral("p1"), policyBytes(QStringLiteral("p1"), url)}});
    const Inbox before = readInbox(data.inboxPath());

    TRVOperationMessageService service(m_config);
    service.setTransferTimeout(1000);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QTRY_VERIFY_WITH_TIMEOUT(service.inbox().downloadsInFlight().isEmpty(), 20000);

    const QString file = data.userFolder() + QStringLiteral("pic.png");
    QCOMPARE(QFileInfo::exists(file), fileExpected);
    if (fileExpected) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
    }
    // No partial or temporary file is left behind.
    const QStringList leftovers = QDir(data.userFolder()).entryList(QDir::Files | QDir::Hidden);
    // The listing includes hidden files, so a temporary file with a leading dot would be noticed
    // as well.
    for (const QString &name : leftovers)
        QVERIFY2(name.startsWith(QLatin1String("operationMessage")) || name == QLatin1String("pic.png"), qPrintable(name));
    // Counted before the second load, which sends requests of its own.
    if (redirectLoop)
        QVERIFY(peer.requestCount("/files/pic.png") <= 10);

    // A failed download is tried again by the next load; the store is unchanged.
    service.loadMessages();
    // Must be read straight after the load, before the event loop can finish a download. A stored
    // picture is not fetched again (0), while a failed one starts exactly one new attempt (1).
    QCOMPARE(service.inbox().downloadsInFlight().size(), fileExpected ? 0 : 1);
    QTRY_VERIFY_WITH_TIMEOUT(service.inbox().downloadsInFlight().isEmpty(), 20000);
    QCOMPARE(readInbox(data.inboxPath()), before);
    checkNoSecret(data.logPath());
}

void tst_Hostile::endlessBody()
{
    TrvTest::DataLocation data;
    // Declared before the service, so the service is destroyed first and the peer is there for as
    // long as a download could run.
    EndlessPeer peer;
    writeInbox(data.inboxPath(),
               {{QStringLiteral("p1"), policyBytes(QStringLiteral("p1"), peer.url(QStringLiteral("/endless.png")))}});

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    // Proves that the download started; otherwise the wait for an empty list would succeed at once
    // and test nothing.
    QCOMPARE(service.inbox().downloadsInFlight().size(), 1);
    // The size cap ends it well before memory runs out.
    QTRY_VERIFY_WITH_TIMEOUT(service.inbox().downloadsInFlight().isEmpty(), 60000);
    QVERIFY(!QFileInfo::exists(data.userFolder() + QStringLiteral("endless.png")));
    checkNoSecret(data.logPath());
}

void tst_Hostile::hostDestroysWindows_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("work window deleted inside the click") << QStringLiteral("in-click");
    QTest::newRow("work window deleteLater inside the click") << QStringLiteral("later-in-click");
    QTest::newRow("button deleted between press and release") << QStringLiteral("between");
    QTest::newRow("release event 9000 then delete") << QStringLiteral("release-then-delete");
}

// Each row destroys the window or button at a different point of an operation, then all rows share
// one ending: the tracker must have forgotten the window and still report a click elsewhere
// correctly.
void tst_Hostile::hostDestroysWindows()
{
    QFETCH(QString, moment);

    auto *tracker = new TRVControlManger;
    tracker->init();
    QSignalSpy reports(tracker, SIGNAL(sendUserActionLog(QDateTime, QDateTime, QString)));

    // QPointer turns null when the widget dies, whoever deletes it. That is how the test sees the
    // deletion, and why deleting through it again later is harmless.
    QPointer<WorkWindow> window = new WorkWindow(QStringLiteral("Budget"));
    auto *layout = new QVBoxLayout(window);
    QPointer<QPushButton> button = new QPushButton(QStringLiteral("OK"), window);
    layout->addWidget(button);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QApplication::setActiveWindow(window);
    QTRY_COMPARE(tracker->currentWidgetName(), QStringLiteral("Budget"));

    if (moment == QLatin1String("in-click")) {
        // Deleting the window also deletes its child button, while that button's own click is
        // still being delivered.
        connect(button, &QPushButton::clicked, window, [window] { delete window; });
        QTest::mouseClick(button, Qt::LeftButton);
    } else if (moment == QLatin1String("later-in-click")) {
        connect(button, &QPushButton::clicked, window, [window] { window->deleteLater(); });
        QTest::mouseClick(button, Qt::LeftButton);
        // The deletion waits for the event loop, so the button still exists and the click is
        // reported. The empty second part of the key leaves two dashes in a row.
        QCOMPARE(reports.count(), 1);
        QCOMPARE(reports.first().at(2).toString(), QStringLiteral("Budget--QPushButton-OK"));
    } else if (moment == QLatin1String("between")) {
        QTest::mousePress(button, Qt::LeftButton);
        delete button;
        // The pressed button is gone, so the release goes to the window; a press alone is no click
        // and must not be reported.
        QTest::mouseRelease(window, Qt::LeftButton);
        QCOMPARE(reports.count(), 0);
    } else if (moment == QLatin1String("release-then-delete")) {
        // The tracker must drop the name on this event alone, while the window still exists;
        // deleting it afterwards must change nothing.
        QEvent release(TRV::CurWidReleaseEvent);
        QCoreApplication::sendEvent(window, &release);
        QCOMPARE(tracker->currentWidgetName(), QString());
        delete window;
    }
    // Waiting also runs the event loop, which carries out the deleteLater. In the "between" row
    // only the button was deleted, so the window is still alive and goes in the next line.
    QTRY_VERIFY(!window || moment == QLatin1String("between"));
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Whatever went before, the tracker names the next operation correctly.
    QCOMPARE(tracker->currentWidgetName(), QString());
    // A plain button outside any work window: the first two parts of its key are empty, hence
    // "--QPushButton-Next".
    QPushButton other(QStringLiteral("Next"));
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // Drops the reports of the row's own clicks, so the count of 1 covers only the click below.
    reports.clear();
    QTest::mouseClick(&other, Qt::LeftButton);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.first().at(2).toString(), QStringLiteral("--QPushButton-Next"));
    delete tracker;
}

TRV_TEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
