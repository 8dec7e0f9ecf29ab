// Matching and display: a matched operation that counts (never shows) with
// 1,000 messages of its fncode over 10, the same in stores of 1,000 to 50,000
// messages all of its fncode, the cost of an unmatched one, and an unmatched
// click on a tracked button as the user makes it.
#include "BenchCommon.h"

#include "TRVControlManger.h"
#include "TRVOperationMessageService.h"
#include "TRVPolicyRules.h"

#include "TestEnvironment.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <memory>

namespace {

constexpr int kStoreSize = 1000; // messages in the store in every case
constexpr int kUnmatchedPerIteration = 1000;
constexpr int kClicksPerIteration = 200;
const QString kMatchedKey = QStringLiteral("Budget-TRVOptionDialog-QPushButton-OK");
const QString kUnmatchedKey = QStringLiteral("Budget-TRVOptionDialog-QPushButton-Cancel");

// A service loaded with kStoreSize messages, \a ofFncode of them for the
// matched key; none ever reaches its match count, so every match only counts.
struct LoadedService
{
    explicit LoadedService(int ofFncode, int storeSize = kStoreSize, const QString &matchedKey = kMatchedKey)
    {
        {
            QSettings inbox(data.inboxPath(), QSettings::IniFormat);
            for (int i = 0; i < storeSize; ++i) {
                const QString id = QStringLiteral("message-%1").arg(i);
                const bool matched = i < ofFncode;
                QJsonObject policy = TrvTest::makePolicy(
                        id, matched ? matchedKey : QStringLiteral("Budget-Form-QPushButton-B%1").arg(i),
                        matched ? QStringLiteral("F") : QStringLiteral("G%1").arg(i),
                        QStringLiteral("http://127.0.0.1:1/files/pic.png"));
                policy.insert(QStringLiteral("matchCount"), 2000000000);
                policy.insert(QStringLiteral("createdAt"), policy.value(QStringLiteral("createdAt")).toDouble() + i);
                inbox.setValue(id, QJsonDocument(policy).toJson(QJsonDocument::Compact));
            }
        }
        QFile file(data.userFolder() + QStringLiteral("pic.png"));
        file.open(QIODevice::WriteOnly);
        file.write("png");
        service = std::make_unique<TRVOperationMessageService>(benchConfig());
        service->setUserContext(data.userContext());
        service->loadMessages();
        // The tracker's signal, without the tracker's filter.
        QObject::connect(&emitter, SIGNAL(sendUserActionLog(QDateTime, QDateTime, QString)), service.get(),
                         SLOT(onControlLogAction(QDateTime, QDateTime, QString)));
    }

    //! Whether a matched operation moves the newest record's counter (the display step is in place).
    bool counts()
    {
        const QString id = service->loadedMessages().isEmpty() ? QString() : newestMatchedId();
        operate(kMatchedKey);
        // Its steps are in memory until the counter store's bound: written now to be read.
        service->flushCounters();
        QSettings counters(data.countersPath(), QSettings::IniFormat);
        const QStringList entry = counters.value(id).toStringList();
        return entry.size() == 4 && entry.at(2) != QLatin1String("-1");
    }

    QString newestMatchedId() const
    {
        QString id;
        qint64 best = 0;
        for (const OperationMessage &m : service->loadedMessages()) {
            if (m.fncode == QLatin1String("F") && m.createdAt > best) {
                best = m.createdAt;
                id = m.id;
            }
        }
        return id;
    }

    void operate(const QString &key, const QDateTime &at = QDateTime::currentDateTime())
    {
        Q_EMIT emitter.sendUserActionLog(at, at, key);
    }

    TrvTest::DataLocation data;
    std::unique_ptr<TRVOperationMessageService> service;
    TRVControlManger emitter;
};

void matched(benchmark::State &state, int ofFncode)
{
    LoadedService loaded(ofFncode);
    if (!loaded.counts()) {
        state.SkipWithError("a matched operation does not count yet");
        return;
    }
    Stopwatch watch;
    for (auto _ : state) {
        QFile::resize(loaded.data.logPath(), 0);
        watch.start();
        loaded.operate(kMatchedKey);
        state.SetIterationTime(watch.seconds());
    }
    if (loaded.service->loadedMessages().size() != kStoreSize)
        state.SkipWithError("a counting match showed a message");
    state.SetItemsProcessed(state.iterations());
}

// A store of \a size messages, all of the fncode: every matched operation reads and
// rewrites the counter file of \a size entries, so the cost is given per stored message.
void matchedInStore(benchmark::State &state, int size)
{
    LoadedService loaded(size, size);
    if (!loaded.counts()) {
        state.SkipWithError("a matched operation does not count yet");
        return;
    }
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        loaded.operate(kMatchedKey);
        state.SetIterationTime(watch.seconds());
    }
    if (loaded.service->loadedMessages().size() != size)
        state.SkipWithError("a counting match showed a message");
    state.SetItemsProcessed(state.iterations() * size);
}

// The choice as it was first written: the counter file opened for every record.
void matchedNaive(benchmark::State &state, int ofFncode, int storeSize, bool perStored)
{
    LoadedService loaded(ofFncode, storeSize);
    if (!loaded.counts()) {
        state.SkipWithError("a matched operation does not count yet");
        return;
    }
    TRVOperationMessageService *service = loaded.service.get();
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        const QList<OperationMessage> &records = service->loadedMessages();
        const OperationMessage *best = nullptr;
        for (const OperationMessage &m : records) {
            if (m.fncode == QLatin1String("F") && service->chooser().isDisplayCounterOpen(m)
                && (!best || m.createdAt > best->createdAt))
                best = &m;
        }
        if (best)
            service->chooser().advanceDisplayCounter(*best);
        state.SetIterationTime(watch.seconds());
    }
    state.SetItemsProcessed(state.iterations() * (perStored ? storeSize : 1));
}

void unmatched(benchmark::State &state, int tableSize)
{
    LoadedService loaded(1, tableSize);
    if (!loaded.counts()) {
        state.SkipWithError("a matched operation does not count yet");
        return;
    }
    // The wrappers take the times anyway; reading the local clock here would
    // measure the C library's time zone handling, not the lookup.
    const QDateTime at = QDateTime::currentDateTime();
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        for (int i = 0; i < kUnmatchedPerIteration; ++i)
            loaded.operate(kUnmatchedKey, at);
        state.SetIterationTime(watch.seconds());
    }
    state.SetItemsProcessed(state.iterations() * kUnmatchedPerIteration);
}

// Plain: no tracker at all. Tracker: the tracker as the service sets it up, told the key tails
// of the loaded table. Unfiltered: the tracker building every key for the service's two lookups.
enum class ClickMode { Plain, Tracker, Unfiltered };

// Out of line, so that bench/instructions.sh can count the instructions of one click.
Q_NEVER_INLINE void clickOnce(QWidget *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// A button labelled \a text in \a window, shown; null (the benchmark skipped) when it is not exposed.
QPushButton *showButton(benchmark::State &state, QWidget &window, const QString &text)
{
    window.resize(200, 200);
    auto *button = new QPushButton(text, &window);
    window.show();
    if (QTest::qWaitForWindowExposed(&window))
        return button;
    state.SkipWithError("window not exposed");
    return nullptr;
}

// kClicksPerIteration clicks on \a button per timed iteration.
void timeClicks(benchmark::State &state, QWidget *button)
{
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        for (int i = 0; i < kClicksPerIteration; ++i)
            clickOnce(button);
        state.SetIterationTime(watch.seconds());
    }
    state.SetItemsProcessed(state.iterations() * kClicksPerIteration);
}

// A click through Qt's own dispatch (press and release, the button's clicked()) on a button
// that no policy names, with \a tableSize policies loaded.
void unmatchedClick(benchmark::State &state, ClickMode mode, int tableSize)
{
    LoadedService loaded(0, tableSize);
    if (loaded.service->fncodes().size() != tableSize) {
        state.SkipWithError("the table did not load");
        return;
    }
    std::unique_ptr<TRVControlManger> tracker;
    int reports = 0;
    if (mode != ClickMode::Plain) {
        tracker = std::make_unique<TRVControlManger>();
        tracker->init();
        if (mode == ClickMode::Tracker)
            tracker->setKeyTails(TRVPolicyRules::keyTails(loaded.service->fncodes()));
        // The service's private slot, connected as startTracking connects it.
        QObject::connect(tracker.get(), SIGNAL(sendUserActionLog(QDateTime, QDateTime, QString)), loaded.service.get(),
                         SLOT(onControlLogAction(QDateTime, QDateTime, QString)));
        QObject::connect(tracker.get(), &TRVControlManger::sendUserActionLog, [&reports] { ++reports; });
    }
    QWidget window;
    QPushButton *button = showButton(state, window, QStringLiteral("Cancel"));
    if (!button)
        return;
    clickOnce(button);
    if (reports != (mode == ClickMode::Unfiltered ? 1 : 0)) {
        state.SkipWithError("the tracker does not report as this mode expects");
        return;
    }
    timeClicks(state, button);
}

// A click on a tracked button that a policy names, with \a storeSize counter entries: a counting
// match (the policy never reaches its match count). Its steps stay in memory and are written
// within the counter store's bound, in the event loop: counters/flush measures that write.
void countingClick(benchmark::State &state, int storeSize)
{
    auto tracker = std::make_unique<TRVControlManger>();
    tracker->init();
    QString key;
    const QMetaObject::Connection capture =
            QObject::connect(tracker.get(), &TRVControlManger::sendUserActionLog,
                             [&key](const QDateTime &, const QDateTime &, const QString &url) { key = url; });
    QWidget window;
    QPushButton *button = showButton(state, window, QStringLiteral("Count"));
    if (!button)
        return;
    clickOnce(button);
    QObject::disconnect(capture);
    if (key.isEmpty()) {
        state.SkipWithError("the tracker built no key");
        return;
    }
    LoadedService loaded(1, storeSize, key);
    tracker->setKeyTails(TRVPolicyRules::keyTails(loaded.service->fncodes()));
    QObject::connect(tracker.get(), SIGNAL(sendUserActionLog(QDateTime, QDateTime, QString)), loaded.service.get(),
                     SLOT(onControlLogAction(QDateTime, QDateTime, QString)));
    const QString id = loaded.newestMatchedId();
    clickOnce(button);
    if (!loaded.service->flushCounters()
        || QSettings(loaded.data.countersPath(), QSettings::IniFormat).value(id).toStringList().value(2)
                != QLatin1String("0")) {
        state.SkipWithError("a click on the button does not count");
        return;
    }
    timeClicks(state, button);
    if (loaded.service->loadedMessages().size() != storeSize)
        state.SkipWithError("a counting match showed a message");
}

// Out of line, so that bench/instructions.sh can count the instructions of one write.
Q_NEVER_INLINE bool flushOnce(TRVOperationMessageService *service)
{
    return service->flushCounters();
}

// The write of a counting step to a store of \a storeSize entries, as the bound's timer makes it.
void counterFlush(benchmark::State &state, int storeSize)
{
    LoadedService loaded(1, storeSize);
    if (!loaded.counts()) {
        state.SkipWithError("a matched operation does not count yet");
        return;
    }
    Stopwatch watch;
    for (auto _ : state) {
        loaded.operate(kMatchedKey);
        watch.start();
        if (!flushOnce(loaded.service.get()))
            state.SkipWithError("the write failed");
        state.SetIterationTime(watch.seconds());
    }
    state.SetItemsProcessed(state.iterations());
}

// What an unmatched operation cannot go below: the two lookups themselves.
void bareLookups(benchmark::State &state)
{
    QHash<QString, QString> table;
    for (int i = 0; i < 10000; ++i)
        table.insert(QStringLiteral("Budget-Form-QPushButton-B%1").arg(i), QStringLiteral("G%1").arg(i));
    const QString key = kUnmatchedKey;
    Stopwatch watch;
    int found = 0;
    for (auto _ : state) {
        watch.start();
        for (int i = 0; i < kUnmatchedPerIteration; ++i) {
            found += table.contains(key);
            found += table.contains(QLatin1Char('%') + key.mid(key.indexOf(QLatin1Char('-'))));
        }
        state.SetIterationTime(watch.seconds());
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * kUnmatchedPerIteration);
}

} // namespace

void registerDisplayBenchmarks(std::vector<Figure> &figures, std::vector<CurveSeries> &curves)
{
    for (const int n : {10, 1000}) {
        const std::string size = std::to_string(n);
        configure(benchmark::RegisterBenchmark(("matched/counting/" + size).c_str(), matched, n));
        configure(benchmark::RegisterBenchmark(("matched/naive/" + size).c_str(), matchedNaive, n, kStoreSize, false), 3);
    }
    for (const int n : curveSizes()) {
        const std::string size = std::to_string(n);
        configure(benchmark::RegisterBenchmark(("matched/store/" + size).c_str(), matchedInStore, n), 5);
    }
    // The naive form grows with the square of the store: at 5,000 one operation takes some 20 s,
    // beyond that minutes.
    const std::vector<int> naiveSizes{1000, 2000, 5000};
    for (const int n : naiveSizes) {
        const std::string size = std::to_string(n);
        configure(benchmark::RegisterBenchmark(("matched/store_naive/" + size).c_str(), matchedNaive, n, n, true), 3)
                ->MinTime(0.001);
    }
    const QString chart = QStringLiteral("matched");
    curves.push_back({chart, QStringLiteral("counting match"), "matched/store/", {}});
    curves.push_back(
            {chart, QStringLiteral("naive form (counter file opened per record)"), "matched/store_naive/", naiveSizes});
    for (const int n : {10, 10000}) {
        const std::string size = std::to_string(n);
        configure(benchmark::RegisterBenchmark(("unmatched/table/" + size).c_str(), unmatched, n));
    }
    configure(benchmark::RegisterBenchmark("unmatched/bare_lookups", bareLookups));

    // 5,000 is the most one load takes.
    for (const int n : {0, 1000, 5000}) {
        const std::string size = std::to_string(n);
        configure(benchmark::RegisterBenchmark(("click/tracker/" + size).c_str(), unmatchedClick, ClickMode::Tracker, n));
    }
    for (const int n : {100, 1000, 4000}) {
        const std::string size = std::to_string(n);
        configure(benchmark::RegisterBenchmark(("click/counting/" + size).c_str(), countingClick, n));
        configure(benchmark::RegisterBenchmark(("counters/flush/" + size).c_str(), counterFlush, n), 5);
    }
    configure(benchmark::RegisterBenchmark("click/unfiltered/5000", unmatchedClick, ClickMode::Unfiltered, 5000));
    configure(benchmark::RegisterBenchmark("click/plain", unmatchedClick, ClickMode::Plain, 0));
    figures.push_back({QStringLiteral("Unmatched click (QTest::mouseClick on a tracked button), 5,000 policies "
                                      "loaded, over the same click without the library"),
                       "click/tracker/5000", "click/plain", 1.15, QString()});
    figures.push_back({QStringLiteral("  5,000 policies loaded over none"), "click/tracker/5000", "click/tracker/0",
                       1.05, QString()});
    figures.push_back({QStringLiteral("  the key built for every click (no key-tail filter), over no library"),
                       "click/unfiltered/5000", "click/plain", 0,
                       QStringLiteral("class path, form and window name, and the service's two lookups")});
    figures.push_back({QStringLiteral("Counting click (QTest::mouseClick on a tracked button a policy names), 1,000 "
                                      "counter entries, over an unmatched click with 1,000 policies"),
                       "click/counting/1000", "click/tracker/1000", 2, QString()});
    figures.push_back({QStringLiteral("  counting click, 4,000 counter entries over 100"), "click/counting/4000",
                       "click/counting/100", 1.3, QStringLiteral("the steps are written within 1 s, off the click")});
    figures.push_back({QStringLiteral("  the write of the steps (at most once per second), 4,000 entries over 100"),
                       "counters/flush/4000", "counters/flush/100", 0,
                       QStringLiteral("the lock, the whole file written, checked and renamed")});
    figures.push_back({QStringLiteral("Matched operation (counting): 1,000 messages of the fncode over 10, in a store "
                                      "of 1,000"),
                       "matched/counting/1000", "matched/counting/10", 3, QString()});
    figures.push_back({QStringLiteral("  naive form: counter file opened per record"), "matched/naive/1000",
                       "matched/naive/10", 0, QString()});
    figures.push_back({QStringLiteral("Unmatched operation: fncode table of 10,000 over 10"), "unmatched/table/10000",
                       "unmatched/table/10", 0, QStringLiteral("two lookups, no file access")});
    figures.push_back({QStringLiteral("  unmatched operation over the two bare hash lookups"), "unmatched/table/10000",
                       "unmatched/bare_lookups", 0, QStringLiteral("the rest is the signal emission")});
}
