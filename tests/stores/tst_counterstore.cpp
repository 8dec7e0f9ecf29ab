// The display counters kept in memory between operations: counting steps written together within
// the store's bound and at the service's end, merged with another host's steps, tried again after a
// failed write, and a message still shown at its match count while steps wait in memory.
#include "OperationServerConfig.h"
#include "TRVCounterStore.h"
#include "TRVOperationMessageService.h"
#include "TRVPolicyRules.h"
#include "TRVStore.h"
#include "TRVStoreFiles.h"
#include "TRVStoreLock.h"

#include "ChildHost.h"
#include "FaultMount.h"
#include "HttpPeer.h"
#include "ImagePopups.h"
#include "MessageCapture.h"
#include "TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include <memory>

namespace {

const qint64 kFarEnd = qint64(4102444800) * 1000; // 2100-01-01
const QString kId = QStringLiteral("count");

QString keyOf(const QString &id)
{
    return QStringLiteral("Work--HostEvent-") + id;
}

QStringList entryOf(int limit, int counter)
{
    return {QString::number(kFarEnd), QString::number(limit), QString::number(counter), QStringLiteral("count.png")};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Read anew every time: QSettings keeps a file it read and may not see a rewrite of the same size.
QStringList counterOf(const QString &path, const QString &id = kId)
{
    return TRVStore(path).value(id).toStringList();
}

QString counterValueOf(const QString &path, const QString &id = kId)
{
    return counterOf(path, id).value(2, QStringLiteral("(none)"));
}

//! \a steps counting steps on \a store, as the display step makes them: one at a time on entries().
void step(TRVCounterStore &store, int steps)
{
    for (int i = 0; i < steps; ++i) {
        TRVStore &entries = store.entries();
        QStringList entry = entries.value(kId).toStringList();
        QCOMPARE(entry.size(), 4);
        entry[2] = QString::number(entry.at(2).toInt() + 1);
        entries.setValue(kId, entry);
        store.noteSteps();
    }
}

//! Another host closes the counter (it showed the message) or removes the entry (its load dropped it).
void otherHostWrites(const QString &path, const QString &what)
{
    const TRVStoreLock lock(path);
    TRVStore store(path);
    if (what == QLatin1String("close"))
        store.setValue(kId,
                       entryOf(store.value(kId).toStringList().value(1).toInt(),
                               store.value(kId).toStringList().value(1).toInt()));
    else if (what == QLatin1String("remove"))
        store.remove(kId);
    QVERIFY(store.save());
}

} // namespace

class tst_CounterStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void twoStoresMerge_data();
    void twoStoresMerge();
    void claimWithoutWriteKeepsOthersWrites();
    void burstWrittenOnceWithinBound_data();
    void burstWrittenOnceWithinBound();
    void stepsWrittenWhenServiceGoes();
    void shownAtMatchCountWithStepsPending_data();
    void shownAtMatchCountWithStepsPending();
    void failedWriteTriedAgain_data();
    void failedWriteTriedAgain();
    void twoHostProcessesLoseNoStep();

private:
    std::unique_ptr<TRVOperationMessageService> makeService(const TrvTest::DataLocation &data, int matchCount) const;

    std::unique_ptr<HttpPeer> m_peer;
    OperationServerConfig m_config;
};

void tst_CounterStore::initTestCase()
{
    m_peer.reset(new HttpPeer);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    m_peer->setRoute("POST", "/read", ok);
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("OperationMessageServer"), m_peer->url()}});
}

void tst_CounterStore::cleanup()
{
    TrvTest::deleteImagePopups();
}

std::unique_ptr<TRVOperationMessageService> tst_CounterStore::makeService(const TrvTest::DataLocation &data,
                                                                          int matchCount) const
{
    QJsonObject policy = TrvTest::makePolicy(kId, keyOf(kId), QStringLiteral("F-count"));
    policy[QStringLiteral("matchCount")] = matchCount;
    data.addPolicy(QStringLiteral("p1"), policy);
    QFile picture(data.userFolder() + QStringLiteral("count.png"));
    if (picture.open(QIODevice::WriteOnly))
        picture.write(TrvTest::pngBytes());
    auto service = std::make_unique<TRVOperationMessageService>(m_config);
    service->setUserContext(data.userContext());
    service->loadMessages();
    return service;
}

// Two hosts on one folder, each with its steps in memory: every step of both lands, no counter
// moves back or past one short of its limit, and what the other host closed or removed stays so.
void tst_CounterStore::twoStoresMerge_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("mine");
    QTest::addColumn<int>("theirs");
    QTest::addColumn<QString>("theyThen"); // what the other host does after its steps are written
    QTest::addColumn<QString>("expected"); // the counter as written, "(none)" for no entry

    QTest::newRow("both hosts' steps add up") << 100 << -1 << 7 << 5 << QString() << QStringLiteral("11");
    QTest::newRow("from a counter already moved") << 100 << 40 << 1 << 3 << QString() << QStringLiteral("44");
    QTest::newRow("together past the limit: one short, the next match shows")
            << 10 << -1 << 8 << 8 << QString() << QStringLiteral("9");
    QTest::newRow("closed by the other host stays closed")
            << 10 << -1 << 3 << 2 << QStringLiteral("close") << QStringLiteral("10");
    QTest::newRow("removed by the other host stays removed")
            << 10 << -1 << 3 << 2 << QStringLiteral("remove") << QStringLiteral("(none)");
}

void tst_CounterStore::twoStoresMerge()
{
    QFETCH(int, limit);
    QFETCH(int, start);
    QFETCH(int, mine);
    QFETCH(int, theirs);
    QFETCH(QString, theyThen);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(TRVStoreFiles::counters());
    QSettings(path, QSettings::IniFormat).setValue(kId, entryOf(limit, start));
    QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("other"), entryOf(3, 1));

    TRVCounterStore ours(path);
    TRVCounterStore other(path);
    step(ours, mine);
    step(other, theirs);
    // Ours has not written: the file still holds the start; the other's write does not see our steps.
    QCOMPARE(counterValueOf(path), QString::number(start));
    QVERIFY(other.flush());
    QCOMPARE(counterValueOf(path), QString::number(qMin(start + theirs, limit - 1)));
    if (!theyThen.isEmpty())
        otherHostWrites(path, theyThen);
    QVERIFY(ours.hasPending());
    QVERIFY(ours.flush());
    QVERIFY(!ours.hasPending());
    QCOMPARE(counterValueOf(path), expected);
    // The entries nobody stepped are as they were, and the layout is the store's own.
    QCOMPARE(counterOf(path, QStringLiteral("other")), entryOf(3, 1));
    TRVStore written(path);
    QCOMPARE(readFile(path), TRVStore::serialize([&written] {
                 QSettings::SettingsMap map;
                 for (const QString &key : written.allKeys())
                     map.insert(key, written.value(key));
                 return map;
             }()));
    // What ours knows now is what is on disk.
    QCOMPARE(ours.entries().value(kId).toStringList().value(2, QStringLiteral("(none)")), expected);
}

// A display claim that reads the file under the lock and writes nothing (the message was no longer
// due) leaves what another host wrote meanwhile in place for the next write of the steps.
void tst_CounterStore::claimWithoutWriteKeepsOthersWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(TRVStoreFiles::counters());
    QSettings(path, QSettings::IniFormat).setValue(kId, entryOf(100, -1));
    TRVCounterStore ours(path);
    TRVCounterStore other(path);
    step(ours, 2);
    step(other, 3);
    QVERIFY(other.flush());
    {
        const TRVStoreLock lock(path);
        TRVStore theirs(path);
        theirs.setValue(QStringLiteral("theirs"), entryOf(5, 0));
        QVERIFY(theirs.save());
    }
    {
        const TRVStoreLock lock(path);
        QCOMPARE(ours.lockedRead().value(kId).toStringList().value(2), QStringLiteral("4"));
    }
    step(ours, 1);
    QVERIFY(ours.flush());
    QCOMPARE(counterValueOf(path), QStringLiteral("5"));
    QCOMPARE(counterOf(path, QStringLiteral("theirs")), entryOf(5, 0));
}

// A burst of counting matches writes nothing while it lasts; its steps land together, within the
// bound, without the store being touched per match.
void tst_CounterStore::burstWrittenOnceWithinBound_data()
{
    QTest::addColumn<int>("matches");
    QTest::newRow("one match") << 1;
    QTest::newRow("a burst of 50") << 50;
}

void tst_CounterStore::burstWrittenOnceWithinBound()
{
    QFETCH(int, matches);
    TrvTest::DataLocation data;
    const auto service = makeService(data, 100000);
    const QByteArray loaded = readFile(data.countersPath());
    QCOMPARE(counterValueOf(data.countersPath()), QStringLiteral("-1"));
    const QDateTime modified = QFileInfo(data.countersPath()).lastModified();

    // No event is handled between the matches, so no write can come between them either.
    for (int i = 0; i < matches; ++i)
        service->triggerOperation(keyOf(kId));
    QCOMPARE(readFile(data.countersPath()), loaded);
    QCOMPARE(QFileInfo(data.countersPath()).lastModified(), modified);
    QVERIFY(QDir(data.userFolder()).entryList({QStringLiteral(".operationMessage.ini*")}, QDir::Hidden | QDir::Files).isEmpty());

    // Within the bound (the wait's own bound is five times it), all of them at once.
    QTRY_COMPARE_WITH_TIMEOUT(counterValueOf(data.countersPath()), QString::number(matches - 1),
                              5 * TRVCounterStore::FlushBoundMs);
    QCOMPARE(counterOf(data.countersPath()).mid(1, 1), QStringList{QStringLiteral("100000")});
    // Nothing is left to write: the file stays as it is.
    const QByteArray flushed = readFile(data.countersPath());
    QVERIFY(service->flushCounters());
    QCOMPARE(readFile(data.countersPath()), flushed);
}

// The steps of the last bound are written when the service goes (the library's unload), and when
// the host's account changes; none is lost, none counted twice.
void tst_CounterStore::stepsWrittenWhenServiceGoes()
{
    TrvTest::DataLocation data;
    auto service = makeService(data, 100000);
    for (int i = 0; i < 7; ++i)
        service->triggerOperation(keyOf(kId));
    QCOMPARE(counterValueOf(data.countersPath()), QStringLiteral("-1"));
    service.reset();
    QCOMPARE(counterValueOf(data.countersPath()), QStringLiteral("6"));

    // A new service reads them, steps on, and writes its own at a switch of account.
    service = makeService(data, 100000);
    for (int i = 0; i < 3; ++i)
        service->triggerOperation(keyOf(kId));
    QVERIFY(QDir().mkpath(data.sharedFolder() + QStringLiteral("bob")));
    service->setUserContext(QVariantMap{{QStringLiteral("Account"), QStringLiteral("bob")}});
    service->triggerOperation(keyOf(kId)); // no policy of bob's matches: reaches only bob's counters
    service->loadMessages();
    QCOMPARE(counterValueOf(data.countersPath()), QStringLiteral("9"));
}

// The match count holds while steps wait in memory, also with another host's steps on disk: the
// message shows at the (matchCount + 1)-th match of both together.
void tst_CounterStore::shownAtMatchCountWithStepsPending_data()
{
    QTest::addColumn<int>("matchCount");
    QTest::addColumn<int>("otherHostSteps");
    QTest::newRow("matchCount 0: the first match") << 0 << 0;
    QTest::newRow("matchCount 1") << 1 << 0;
    QTest::newRow("matchCount 5") << 5 << 0;
    QTest::newRow("matchCount 5, two of them another host's") << 5 << 2;
}

void tst_CounterStore::shownAtMatchCountWithStepsPending()
{
    QFETCH(int, matchCount);
    QFETCH(int, otherHostSteps);
    TrvTest::DataLocation data;
    const auto service = makeService(data, matchCount);
    const QByteArray loaded = readFile(data.countersPath());
    if (otherHostSteps > 0) {
        TRVCounterStore other(data.countersPath());
        step(other, otherHostSteps);
        QVERIFY(other.flush());
    }
    const QByteArray before = readFile(data.countersPath());
    const int counting = matchCount - otherHostSteps;
    for (int i = 0; i < counting; ++i) {
        service->triggerOperation(keyOf(kId));
        // Only counted: no display was started.
        QCOMPARE(service->picturesDecoding(), 0);
        QVERIFY(TrvTest::visibleImagePopups().isEmpty());
    }
    // The steps are in memory only (no event was handled since the first).
    QCOMPARE(readFile(data.countersPath()), before);
    QCOMPARE(before == loaded, otherHostSteps == 0);

    service->triggerOperation(keyOf(kId));
    QTRY_COMPARE(TrvTest::visibleImagePopups().size(), 1);
    // Closed on disk before the popup showed, the steps with it.
    QCOMPARE(counterOf(data.countersPath()).mid(1, 2),
             QStringList({QString::number(matchCount), QString::number(matchCount)}));
    TrvTest::deleteImagePopups();
    service->triggerOperation(keyOf(kId));
    QCOMPARE(service->picturesDecoding(), 0);
    QVERIFY(TrvTest::visibleImagePopups().isEmpty());
}

// A write that fails (read-only folder, full disk) keeps the steps in memory, says so once, and is
// tried again until it lands, with every step.
void tst_CounterStore::failedWriteTriedAgain_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("read-only folder") << false;
    QTest::newRow("full disk") << true;
}

void tst_CounterStore::failedWriteTriedAgain()
{
    QFETCH(bool, full);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("store"));
    QVERIFY(QDir().mkpath(folder));
    FaultMount fault(folder);
    const QString path = folder + QLatin1Char('/') + TRVStoreFiles::counters();
    QString filler;
    if (full) {
        // A small file system of its own, the store in it, then filled to its last byte.
        if (!fault.full() || !fault.repair())
            QSKIP(qPrintable(fault.skipReason()));
    }
    QSettings(path, QSettings::IniFormat).setValue(kId, entryOf(100, -1));
    QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("pad"), QStringLiteral("x").repeated(2000));
    QCOMPARE(counterValueOf(path), QStringLiteral("-1"));

    TRVCounterStore store(path);
    step(store, 4);
    if (full) {
        filler = folder + QStringLiteral("/filler-2");
        QFile fill(filler);
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
        while (fill.write("f", 1) == 1 && fill.flush()) {
        }
    } else if (!fault.readOnly()) {
        QSKIP(qPrintable(fault.skipReason()));
    }

    TrvTest::MessageCapture capture("trv.operationmessage.service", {QtWarningMsg, QtInfoMsg});
    const QString notWritten = QStringLiteral("counter store ") + path + QStringLiteral(" not written:");
    QVERIFY(!store.flush());
    QVERIFY(store.hasPending());
    step(store, 2);
    QVERIFY(!store.flush());
    QCOMPARE(capture.lines().filter(notWritten).size(), 1);
    QVERIFY2(capture.contains(full ? QStringLiteral("No space left on device") : QStringLiteral("Read-only")),
             qPrintable(capture.lines().join(QLatin1Char('\n'))));
    QCOMPARE(counterValueOf(path), QStringLiteral("-1"));
    // The steps in memory still count for this process.
    QCOMPARE(store.entries().value(kId).toStringList().value(2), QStringLiteral("5"));

    if (full)
        QVERIFY(QFile::remove(filler));
    else
        QVERIFY(fault.repair());
    // Tried again by itself within the bound.
    QTRY_COMPARE_WITH_TIMEOUT(counterValueOf(path), QStringLiteral("5"), 5 * TRVCounterStore::FlushBoundMs);
    QVERIFY(!store.hasPending());
    QVERIFY(capture.contains(QStringLiteral("counter store ") + path + QStringLiteral(" written again")));
    QCOMPARE(capture.lines().filter(notWritten).size(), 1);
    QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("pad")).toString().size(), 2000);
}

// Two host processes step one counter side by side, each writing its steps within the bound while
// the other steps too: every step of both counts.
void tst_CounterStore::twoHostProcessesLoseNoStep()
{
    TrvTest::DataLocation data;
    QJsonObject policy = TrvTest::makePolicy(kId, keyOf(kId), QStringLiteral("F-count"));
    policy[QStringLiteral("matchCount")] = 100000;
    data.addPolicy(QStringLiteral("p1"), policy);
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    host.writeConfig({});
    const int rounds = 4;
    const int perRound = 30;
    QStringList commands{QStringLiteral("context:") + data.account(), QStringLiteral("load")};
    // Each wait outlasts the bound: each host writes between its rounds, into the other's.
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < perRound; ++i)
            commands << QStringLiteral("trigger:") + keyOf(kId);
        commands << QStringLiteral("wait:%1").arg(TRVCounterStore::FlushBoundMs + 200);
    }
    for (int i = 0; i < perRound; ++i)
        commands << QStringLiteral("trigger:") + keyOf(kId);
    QString said;
    for (const ChildHost::Result &result : host.runSideBySide({commands, commands})) {
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
        said += result.err;
    }
    const int steps = (rounds + 1) * perRound;
    QVERIFY2(counterValueOf(data.countersPath()) == QString::number(2 * steps - 1),
             qPrintable(counterOf(data.countersPath()).join(QLatin1Char(' ')) + QLatin1Char('\n') + said));
}

TRV_TEST_MAIN(tst_CounterStore)

#include "tst_counterstore.moc"
