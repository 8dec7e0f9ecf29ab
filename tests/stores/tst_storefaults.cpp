// The stores under real faults: a small file system that fills (a tmpfs), a read-only folder (a
// read-only mount: chmod does not stop root, as CI runs), two host processes on one folder; and
// what the stores keep over time: counters of long-ended policies, message files that several
// messages (or another process) still need.
#include "OperationServerConfig.h"
#include "TRVOperationGraphPopup.h"
#include "TRVOperationMessageService.h"
#include "TRVStoreFiles.h"

#include "ChildHost.h"
#include "HttpPeer.h"
#include "ImagePopups.h"
#include "MessageCapture.h"
#include "TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const qint64 kFarEnd = qint64(4102444800) * 1000; // 2100-01-01

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromLatin1(item));
    return list;
}

QStringList entryOf(qint64 end, const char *limit, const char *counter, const char *file)
{
    return QStringList{QString::number(end)} + texts({limit, counter, file});
}

QString keyOf(const QString &id)
{
    return QStringLiteral("Work--HostEvent-") + id;
}

QJsonObject policyFor(const QString &id, const QString &imageUrl = QString())
{
    return TrvTest::makePolicy(id, keyOf(id), QStringLiteral("F-") + id, imageUrl);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList counterOf(const QString &countersPath, const QString &id)
{
    return QSettings(countersPath, QSettings::IniFormat).value(id).toStringList();
}

//! A file system of its own on a folder, for as long as this lives: a tmpfs that can fill up and be made read-only.
class Mount
{
public:
    Mount(const QString &folder, int kilobytes)
        : m_folder(folder)
    {
#ifdef Q_OS_UNIX
        if (::geteuid() != 0) {
            m_problem = QStringLiteral("mounting a file system needs root (CI runs the tests as root)");
            return;
        }
#endif
        if (!run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                  QStringLiteral("size=%1k,mode=0700").arg(kilobytes), QStringLiteral("tmpfs"), folder}))
            return;
        m_mounted = true;
    }
    ~Mount()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    bool isMounted() const
    {
        return m_mounted;
    }
    QString problem() const
    {
        return m_problem;
    }
    bool setReadOnly(bool on)
    {
        return run({QStringLiteral("-o"), on ? QStringLiteral("remount,ro") : QStringLiteral("remount,rw"), m_folder});
    }
    //! Fills the file system until at most \a leftBytes are free.
    bool fill(qint64 leftBytes)
    {
        QFile filler(m_folder + QStringLiteral("/.filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QByteArray chunk(4096, 'f');
        while (filler.write(chunk) == chunk.size() && filler.flush()) {
        }
        filler.close();
        // What the last write could not take is free again: give back all but the room wanted.
        const qint64 size = QFileInfo(filler.fileName()).size();
        return QFile::resize(filler.fileName(), qMax<qint64>(0, size - leftBytes));
    }
    void emptyFiller()
    {
        QFile::remove(m_folder + QStringLiteral("/.filler"));
    }

private:
    bool run(const QStringList &arguments)
    {
        QProcess mount;
        mount.setProcessChannelMode(QProcess::MergedChannels);
        mount.start(QStringLiteral("mount"), arguments);
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
            m_problem = QStringLiteral("mount %1 failed: %2")
                                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(mount.readAll()));
            return false;
        }
        return true;
    }

    QString m_folder;
    QString m_problem;
    bool m_mounted = false;
};

#define TRV_MOUNT_OR_SKIP(mount)                                                                                       \
    do {                                                                                                               \
        if (!(mount).isMounted())                                                                                      \
            QSKIP(qPrintable((mount).problem()));                                                                      \
    } while (false)

} // namespace

class tst_StoreFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void fullDiskKeepsCounters();
    void fullDiskDownloadTriedAgain();
    void readOnlyFolderHoldsMarkers();
    void endedCountersRemoved_data();
    void endedCountersRemoved();
    void sharedPictureShowsForEach();
    void fileNeededElsewhereKept();
    void downloadForClosedMessageDropped();
    void downloadOfChangedPictureLands();
    void twoHostsCountEveryStep();
    void twoHostsShowBroadcastOnce();

private:
    void operate(TRVOperationMessageService &service, const QString &id);
    void showAndClose(TRVOperationMessageService &service, const QString &id);

    std::unique_ptr<HttpPeer> m_peer;
    OperationServerConfig m_config;
};

void tst_StoreFaults::initTestCase()
{
    m_peer.reset(new HttpPeer);
    m_peer->acceptReceipts();
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("OperationMessageServer"), m_peer->url()}});
}

void tst_StoreFaults::cleanup()
{
    TrvTest::deleteImagePopups();
}

void tst_StoreFaults::operate(TRVOperationMessageService &service, const QString &id)
{
    service.triggerOperation(keyOf(id));
}

void tst_StoreFaults::showAndClose(TRVOperationMessageService &service, const QString &id)
{
    operate(service, id);
    QTRY_COMPARE(TrvTest::visibleImagePopups().size(), 1);
    delete TrvTest::visibleImagePopups().constFirst();
    QCOMPARE(TrvTest::visibleImagePopups().size(), 0);
}

// A full disk: the counter store keeps every entry (Qt 5's QSettings wrote a cut file there and
// reported no error), the failure is said with the file and its cause, the shown message is held
// in memory, and once there is room again the held marker lands.
void tst_StoreFaults::fullDiskKeepsCounters()
{
    TrvTest::DataLocation data;
    Mount mount(data.userFolder(), 256);
    TRV_MOUNT_OR_SKIP(mount);

    // Counters of 250 earlier messages, still running.
    QSettings::SettingsMap earlier;
    {
        QSettings counters(data.countersPath(), QSettings::IniFormat);
        for (int i = 0; i < 250; ++i)
            counters.setValue(QStringLiteral("earlier-%1").arg(i, 3, 10, QLatin1Char('0')),
                              QStringList{QString::number(kFarEnd), QStringLiteral("3"), QStringLiteral("1"),
                                          QStringLiteral("earlier.png")});
    }
    for (const QString &id : {QStringLiteral("m1"), QStringLiteral("m2")}) {
        data.addPolicy(id, policyFor(id));
        writeFile(data.userFolder() + id + QStringLiteral(".png"), TrvTest::pngBytes());
    }
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QCOMPARE(counterOf(data.countersPath(), QStringLiteral("m1")).value(2), QStringLiteral("-1"));
    const QByteArray before = readFile(data.countersPath());
    QVERIFY(before.size() > 8192);

    QVERIFY(mount.fill(4096));
    // The fault is real: QSettings itself cannot write a store of this size here.
    {
        const QString copy = data.userFolder() + QStringLiteral("copy.ini");
        QSettings settings(copy, QSettings::IniFormat);
        for (const QString &key : QSettings(data.countersPath(), QSettings::IniFormat).allKeys())
            settings.setValue(key, QStringLiteral("x").repeated(60));
        settings.sync();
        QVERIFY(settings.status() != QSettings::NoError || readFile(copy).size() < before.size());
        QFile::remove(copy);
    }

    TrvTest::MessageCapture capture("trv.operationmessage.service", {QtWarningMsg});
    showAndClose(service, QStringLiteral("m1"));
    QCOMPARE(readFile(data.countersPath()), before);
    QVERIFY2(capture.contains(QStringLiteral("store ") + data.countersPath() + QStringLiteral(" not written:")),
             qPrintable(capture.lines().join(QLatin1Char('\n'))));
    QVERIFY(capture.contains(QStringLiteral("No space left on device")));
    QVERIFY(capture.contains(
            QStringLiteral("record m1 shown, but its closed counter could not be written: held in memory")));
    QVERIFY(capture.contains(QStringLiteral("it may show again after a restart")));

    // Loaded again, it is not shown again in this process.
    service.loadMessages();
    operate(service, QStringLiteral("m1"));
    QVERIFY(TrvTest::visibleImagePopups().isEmpty());
    QCOMPARE(readFile(data.countersPath()), before);

    // Room again: the next write lands the held marker with every earlier entry.
    mount.emptyFiller();
    showAndClose(service, QStringLiteral("m2"));
    QSettings counters(data.countersPath(), QSettings::IniFormat);
    QCOMPARE(counters.allKeys().size(), 252);
    QCOMPARE(counters.value(QStringLiteral("m1")).toStringList().mid(1, 2), texts({"0", "0"}));
    QCOMPARE(counters.value(QStringLiteral("m2")).toStringList().mid(1, 2), texts({"0", "0"}));
    QCOMPARE(counters.value(QStringLiteral("earlier-249")).toStringList().value(2), QStringLiteral("1"));
    // No temporary file is left behind.
    QCOMPARE(QDir(data.userFolder()).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot).filter(QStringLiteral(".operation")),
             QStringList());
}

// A download that the full disk could not take is asked for again at a later load, and lands
// once there is room; it is not refused for good.
void tst_StoreFaults::fullDiskDownloadTriedAgain()
{
    TrvTest::DataLocation data;
    Mount mount(data.userFolder(), 256);
    TRV_MOUNT_OR_SKIP(mount);
    HttpPeer files;
    const HttpPeer::Reply big = TrvTest::pictureReply(QByteArray(64 * 1024, 'b'));
    files.setRoute("GET", "/img/big.png", big);
    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("m1"), files.url(QStringLiteral("/img/big.png"))));
    QVERIFY(mount.fill(8192));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    TrvTest::MessageCapture capture("trv.operationmessage.service", {QtWarningMsg});
    for (int load = 1; load <= 2; ++load) {
        service.loadMessages();
        QTRY_COMPARE(files.requestCount(), load);
        QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());
        QVERIFY(service.loadedMessages().constFirst().window.imageLocalPath.isEmpty());
    }
    QVERIFY2(capture.contains(QStringLiteral("- downloaded again at the next load")),
             qPrintable(capture.lines().join(QLatin1Char('\n'))));

    mount.emptyFiller();
    service.loadMessages();
    QTRY_COMPARE(service.loadedMessages().constFirst().window.imageLocalPath, data.userFolder() + QStringLiteral("big.png"));
    QCOMPARE(files.requestCount(), 3);
    QCOMPARE(readFile(data.userFolder() + QStringLiteral("big.png")), big.body);
}

// A read-only folder: the shown message's marker is held in memory for the process and written
// when the folder is writable again; a download is asked for again, not refused for good.
void tst_StoreFaults::readOnlyFolderHoldsMarkers()
{
    TrvTest::DataLocation data;
    Mount mount(data.userFolder(), 1024);
    TRV_MOUNT_OR_SKIP(mount);
    HttpPeer files;
    const HttpPeer::Reply picture = TrvTest::pictureReply(TrvTest::pngBytes());
    files.setRoute("GET", "/img/m2.png", picture);
    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("m1")));
    data.addPolicy(QStringLiteral("p2"), policyFor(QStringLiteral("m2"), files.url(QStringLiteral("/img/m2.png"))));
    writeFile(data.userFolder() + QStringLiteral("m1.png"), TrvTest::pngBytes());
    {
        QSettings counters(data.countersPath(), QSettings::IniFormat);
        counters.setValue(QStringLiteral("m1"), entryOf(kFarEnd, "0", "-1", "m1.png"));
        counters.setValue(QStringLiteral("m2"), entryOf(kFarEnd, "0", "-1", "m2.png"));
    }
    const QByteArray before = readFile(data.countersPath());
    QVERIFY(mount.setReadOnly(true));
    // chmod would not stop root; the mount does.
    QVERIFY(!QFile(data.userFolder() + QStringLiteral("probe")).open(QIODevice::WriteOnly));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    TrvTest::MessageCapture capture("trv.operationmessage.service", {QtWarningMsg});
    service.loadMessages();
    QTRY_COMPARE(files.requestCount(), 1);
    QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());
    showAndClose(service, QStringLiteral("m1"));
    QVERIFY2(capture.contains(QStringLiteral("it may show again after a restart")),
             qPrintable(capture.lines().join(QLatin1Char('\n'))));
    QVERIFY(capture.contains(QStringLiteral("Read-only file system")));
    QCOMPARE(readFile(data.countersPath()), before);

    service.loadMessages();
    QTRY_COMPARE(files.requestCount(), 2);
    QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());
    operate(service, QStringLiteral("m1"));
    QVERIFY(TrvTest::visibleImagePopups().isEmpty());

    QVERIFY(mount.setReadOnly(false));
    service.loadMessages();
    QTRY_COMPARE(service.loadedMessages().at(1).window.imageLocalPath, data.userFolder() + QStringLiteral("m2.png"));
    QCOMPARE(files.requestCount(), 3);
    // The load's own write took the held marker with it.
    QCOMPARE(counterOf(data.countersPath(), QStringLiteral("m1")).mid(1, 2), texts({"0", "0"}));
    operate(service, QStringLiteral("m1"));
    QVERIFY(TrvTest::visibleImagePopups().isEmpty());
    showAndClose(service, QStringLiteral("m2"));
}

void tst_StoreFaults::endedCountersRemoved_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("inbox"); // the policy of the entry: "" gone, "due" or "later" (not yet due)
    QTest::addColumn<bool>("kept");
    const qint64 day = qint64(24) * 60 * 60 * 1000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto entry = [](qint64 end) {
        return QString::number(end) + QStringLiteral(", 0, 0, gone.png");
    };
    QTest::newRow("ended 31 days ago, gone") << entry(now - 31 * day) << QString() << false;
    QTest::newRow("ended 29 days ago, gone") << entry(now - 29 * day) << QString() << true;
    QTest::newRow("running, gone") << entry(now + day) << QString() << true;
    QTest::newRow("ended 31 days ago, published again") << entry(now - 31 * day) << QStringLiteral("due") << true;
    QTest::newRow("ended 31 days ago, published for later") << entry(now - 31 * day) << QStringLiteral("later") << true;
    QTest::newRow("not the library's form") << QStringLiteral("1000") << QString() << true;
}

// The counter store does not grow with every message ever shown.
void tst_StoreFaults::endedCountersRemoved()
{
    QFETCH(QString, value);
    QFETCH(QString, inbox);
    QFETCH(bool, kept);
    TrvTest::DataLocation data;
    writeFile(data.countersPath(), "[General]\nold=" + value.toLatin1() + "\n");
    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("m1")));
    if (!inbox.isEmpty()) {
        QJsonObject policy = policyFor(QStringLiteral("old"));
        if (inbox == QLatin1String("later")) {
            const double inADay = double(QDateTime::currentMSecsSinceEpoch() + qint64(24) * 60 * 60 * 1000);
            policy[QStringLiteral("from")] = inADay;
            policy[QStringLiteral("end")] = inADay * 2;
        }
        data.addPolicy(QStringLiteral("p2"), policy);
    }
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QSettings counters(data.countersPath(), QSettings::IniFormat);
    QVERIFY(counters.contains(QStringLiteral("m1")));
    QCOMPARE(counters.contains(QStringLiteral("old")), kept);
}

// Three messages with one picture: each shows in turn, and the file goes only with the last.
void tst_StoreFaults::sharedPictureShowsForEach()
{
    TrvTest::DataLocation data;
    const QString path = data.userFolder() + QStringLiteral("shared.png");
    const QStringList ids{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")};
    for (const QString &id : ids)
        data.addPolicy(id, policyFor(id, QStringLiteral("http://127.0.0.1:1/") + id + QStringLiteral("/shared.png")));
    writeFile(path, TrvTest::pngBytes());
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    for (const QString &id : ids) {
        QVERIFY2(QFile::exists(path), qPrintable(id));
        showAndClose(service, id);
    }
    QVERIFY(!QFile::exists(path));
}

// A file that a message of another process still waits for (its open counter entry names it)
// stays when this process's popup closes.
void tst_StoreFaults::fileNeededElsewhereKept()
{
    TrvTest::DataLocation data;
    const QString path = data.userFolder() + QStringLiteral("m1.png");
    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("m1")));
    writeFile(path, TrvTest::pngBytes());
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    // Another host loaded a policy this one has not: its entry names the same file.
    {
        QSettings counters(data.countersPath(), QSettings::IniFormat);
        counters.setValue(QStringLiteral("theirs"), entryOf(kFarEnd, "2", "0", "m1.png"));
    }
    showAndClose(service, QStringLiteral("m1"));
    QCOMPARE(readFile(path), TrvTest::pngBytes());
    // Once theirs is closed too, the next popup of the file removes it.
    {
        QSettings counters(data.countersPath(), QSettings::IniFormat);
        counters.setValue(QStringLiteral("theirs"), entryOf(kFarEnd, "2", "2", "m1.png"));
        counters.remove(QStringLiteral("m1"));
    }
    service.loadMessages();
    showAndClose(service, QStringLiteral("m1"));
    QVERIFY(!QFile::exists(path));
}

// A download that ends after its message was shown and closed (by another host) is not written:
// nothing would ever remove it.
void tst_StoreFaults::downloadForClosedMessageDropped()
{
    TrvTest::DataLocation data;
    HttpPeer files;
    files.setRoute("GET", "/img/late.png", TrvTest::pictureReply(TrvTest::pngBytes(), 500));
    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("late"), files.url(QStringLiteral("/img/late.png"))));
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QVERIFY(files.waitForRequests("/img/late.png", 1));
    // The other host showed it meanwhile: its counter is closed.
    {
        QSettings counters(data.countersPath(), QSettings::IniFormat);
        counters.setValue(QStringLiteral("late"), entryOf(kFarEnd, "0", "0", "late.png"));
    }
    QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());
    QVERIFY(!QFile::exists(data.userFolder() + QStringLiteral("late.png")));
    QVERIFY(service.loadedMessages().constFirst().window.imageLocalPath.isEmpty());
}

// A policy that changed its picture keeps its counter entry, which still names the earlier
// file: the new picture is still the record's, and lands.
void tst_StoreFaults::downloadOfChangedPictureLands()
{
    TrvTest::DataLocation data;
    HttpPeer files;
    const HttpPeer::Reply picture = TrvTest::pictureReply(TrvTest::pngBytes());
    files.setRoute("GET", "/img/new.png", picture);
    writeFile(data.countersPath(), "[General]\nm1=" + QByteArray::number(kFarEnd) + ", 0, -1, old.png\n");
    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("m1"), files.url(QStringLiteral("/img/new.png"))));
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QTRY_COMPARE(service.loadedMessages().constFirst().window.imageLocalPath, data.userFolder() + QStringLiteral("new.png"));
    showAndClose(service, QStringLiteral("m1"));
}

// Two hosts of one user step one counter side by side: every step counts.
void tst_StoreFaults::twoHostsCountEveryStep()
{
    TrvTest::DataLocation data;
    QJsonObject policy = policyFor(QStringLiteral("count"));
    policy[QStringLiteral("matchCount")] = 100000;
    data.addPolicy(QStringLiteral("p1"), policy);
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    host.writeConfig({});
    const int steps = 200;
    QStringList commands{QStringLiteral("context:") + data.account(), QStringLiteral("load")};
    for (int i = 0; i < steps; ++i)
        commands << QStringLiteral("trigger:") + keyOf(QStringLiteral("count"));
    QString said;
    for (const ChildHost::Result &result : host.runSideBySide({commands, commands})) {
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
        said += result.err;
    }
    QVERIFY2(counterOf(data.countersPath(), QStringLiteral("count")).value(2) == QString::number(2 * steps - 1),
             qPrintable(counterOf(data.countersPath(), QStringLiteral("count")).join(QLatin1Char(' '))
                        + QLatin1Char('\n') + said));
}

// Two hosts of two users start side by side with a once-per-device broadcast due: it shows once.
void tst_StoreFaults::twoHostsShowBroadcastOnce()
{
    TrvTest::DataLocation data(QStringLiteral("alice"));
    const QString bobFolder = data.sharedFolder() + QStringLiteral("/bob/");
    QVERIFY(QDir().mkpath(bobFolder));
    QJsonObject policy = policyFor(QStringLiteral("b1"));
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window[QStringLiteral("pushType")] = QStringLiteral("broadcast");
    policy[QStringLiteral("window")] = window;
    const QByteArray value = QJsonDocument(policy).toJson(QJsonDocument::Compact);
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    host.writeConfig({});
    const auto command = [](const QString &account) {
        return QStringList{QStringLiteral("context:") + account, QStringLiteral("load"), QStringLiteral("signals"),
                           QStringLiteral("trigger:") + keyOf(QStringLiteral("b1")), QStringLiteral("wait:200")};
    };
    for (int round = 0; round < 5; ++round) {
        for (const QString &folder : {data.userFolder(), bobFolder}) {
            QFile::remove(folder + TRVStoreFiles::counters());
            QSettings(folder + TRVStoreFiles::inbox(), QSettings::IniFormat).setValue(QStringLiteral("p1"), value);
            writeFile(folder + QStringLiteral("b1.png"), TrvTest::pngBytes());
        }
        QFile::remove(data.broadcastPath());
        int shown = 0;
        for (const ChildHost::Result &result :
             host.runSideBySide({command(QStringLiteral("alice")), command(QStringLiteral("bob"))})) {
            QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
            shown += result.out.count(QStringLiteral("signal messageShown b1 "));
        }
        QCOMPARE(shown, 1);
        QVERIFY(QSettings(data.broadcastPath(), QSettings::IniFormat).contains(QStringLiteral("hash-b1")));
    }
}

TRV_TEST_MAIN(tst_StoreFaults)
#include "tst_storefaults.moc"
