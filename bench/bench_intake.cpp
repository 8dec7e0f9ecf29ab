// Intake: loadMessages per policy from 1,000 to 50,000 policies, beside the
// naive counter step that opens the counter file once per record; loads of
// 1,000 and 5,000 policies (the most one load takes) with the log off and on.
#include "BenchCommon.h"

#include "TRVOperationMessageService.h"

#include "TestEnvironment.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>

#include <memory>

namespace {

constexpr int kNaiveRecords = 100; // records timed per naive iteration

// An inbox of \a count due image policies sharing one message file that is
// already on disk, so that loading starts no download.
void fillInbox(const TrvTest::DataLocation &data, int count)
{
    // The settings object writes its pending values when it is destroyed on return, so the inbox
    // is on disk before a caller loads it.
    QSettings inbox(data.inboxPath(), QSettings::IniFormat);
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("message-%1").arg(i);
        // The key differs for every policy while the fncodes repeat after 100: message-250 gets
        // B250 and F50.
        const QJsonObject policy = TrvTest::makePolicy(id, QStringLiteral("Budget-Form-QPushButton-B%1").arg(i),
                                                       QStringLiteral("F%1").arg(i % 100),
                                                       QStringLiteral("http://127.0.0.1:1/files/pic.png"));
        inbox.setValue(id, QJsonDocument(policy).toJson(QJsonDocument::Compact));
    }
    // The file carries the name that ends the URL of every policy, so this one file serves them
    // all.
    QFile file(data.userFolder() + QStringLiteral("pic.png"));
    file.open(QIODevice::WriteOnly);
    file.write("png");
}

void truncateLog(const TrvTest::DataLocation &data)
{
    // Called before the stopwatch starts, so entries logged by earlier iterations do not pile up
    // and the truncation itself is not timed.
    QFile::resize(data.logPath(), 0);
}

void loadMessages(benchmark::State &state, int policies, bool firstLoad, bool log)
{
    TrvTest::DataLocation data;
    fillInbox(data, policies);
    auto service = std::make_unique<TRVOperationMessageService>(log ? benchConfig() : benchConfigWithoutLog());
    service->setUserContext(data.userContext());
    service->loadMessages();
    Stopwatch watch;
    for (auto _ : state) {
        truncateLog(data);
        if (firstLoad)
            QFile::remove(data.countersPath());
        watch.start();
        service->loadMessages();
        state.SetIterationTime(watch.seconds());
    }
    // Beyond its bound a load takes the first MaxInboxPolicies; the cost is per entry of the inbox.
    if (service->loadedMessages().size() != qMin(policies, TRVOperationMessageService::MaxInboxPolicies))
        state.SkipWithError("not every policy became a record");
    state.SetItemsProcessed(state.iterations() * policies);
}

// The counter step as it was first written: one settings object per record.
void naiveCounters(benchmark::State &state, int policies)
{
    TrvTest::DataLocation data;
    fillInbox(data, policies);
    auto service = std::make_unique<TRVOperationMessageService>(benchConfig());
    service->setUserContext(data.userContext());
    service->loadMessages(); // the counter file now holds an entry per record
    const QList<OperationMessage> records = service->loadedMessages();
    const QString path = data.countersPath();
    Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        // The step is timed for the first 100 records only, since each one opens a counter file
        // that grows with the number of policies.
        for (int i = 0; i < kNaiveRecords && i < records.size(); ++i) {
            const OperationMessage &m = records.at(i);
            QSettings counters(path, QSettings::IniFormat);
            // The load above has already created the entries, so this normally measures opening
            // and lookup, without the write.
            if (!counters.contains(m.id))
                counters.setValue(m.id,
                                  QStringList{QString::number(m.end), QString::number(m.matchCount),
                                              QStringLiteral("-1"), m.fileName()});
        }
        state.SetIterationTime(watch.seconds());
    }
    // Assumes the loop reached its full 100 records; the registered sizes start at 1,000.
    state.SetItemsProcessed(state.iterations() * kNaiveRecords);
}

} // namespace

void registerIntakeBenchmarks(std::vector<Figure> &figures, std::vector<CurveSeries> &curves)
{
    // One load takes at most 5,000 policies: a larger inbox would be timed per policy it leaves out.
    for (const int n : {1000, 2000, 5000}) {
        const std::string size = std::to_string(n);
        configure(benchmark::RegisterBenchmark(("intake/reload/" + size).c_str(), loadMessages, n, false, true), 5);
        configure(benchmark::RegisterBenchmark(("intake/first_load/" + size).c_str(), loadMessages, n, true, true), 5);
        configure(benchmark::RegisterBenchmark(("intake/naive_counters/" + size).c_str(), naiveCounters, n), 3);
    }
    figures.push_back({QStringLiteral("loadMessages: per policy, 5,000 policies over 1,000 (reload)"),
                       "intake/reload/5000", "intake/reload/1000", 1.5, QString()});
    figures.push_back({QStringLiteral("loadMessages: per policy, 5,000 policies over 1,000 (first load, counters "
                                      "created)"),
                       "intake/first_load/5000", "intake/first_load/1000", 1.5, QString()});
    figures.push_back({QStringLiteral("  naive form: counter file opened per record"), "intake/naive_counters/5000",
                       "intake/naive_counters/1000", 0, QStringLiteral("%1 records timed per run").arg(kNaiveRecords)});

    // The diagnostic log's share of a load: the same inbox, side by side.
    for (const int n : {1000, 5000}) {
        const std::string size = std::to_string(n);
        for (const bool first : {false, true}) {
            const std::string kind = first ? "intake/first_load_log_" : "intake/reload_log_";
            configure(benchmark::RegisterBenchmark((kind + "off/" + size).c_str(), loadMessages, n, first, false), 7);
            configure(benchmark::RegisterBenchmark((kind + "on/" + size).c_str(), loadMessages, n, first, true), 7);
        }
    }
    for (const char *n : {"1000", "5000"}) {
        const std::string size = n;
        const QString count = size == "1000" ? QStringLiteral("1,000") : QStringLiteral("5,000");
        figures.push_back({QStringLiteral("loadMessages: log on over log off, %1 policies (first load)").arg(count),
                           "intake/first_load_log_on/" + size, "intake/first_load_log_off/" + size, 1.3, QString()});
        figures.push_back({QStringLiteral("loadMessages: log on over log off, %1 policies (reload)").arg(count),
                           "intake/reload_log_on/" + size, "intake/reload_log_off/" + size, 1.3, QString()});
    }
    const QString bound = QStringLiteral("5,000 is the most one load takes");
    figures.push_back({QStringLiteral("loadMessages: per policy, 5,000 policies over 1,000 (first load, log off)"),
                       "intake/first_load_log_off/5000", "intake/first_load_log_off/1000", 1.2, bound});
    figures.push_back({QStringLiteral("loadMessages: per policy, 5,000 policies over 1,000 (first load, log on)"),
                       "intake/first_load_log_on/5000", "intake/first_load_log_on/1000", 1.2, bound});

    const QString chart = QStringLiteral("intake");
    curves.push_back({chart, QStringLiteral("reload"), "intake/reload/", {}});
    curves.push_back({chart, QStringLiteral("first load (counters created)"), "intake/first_load/", {}});
    curves.push_back({chart, QStringLiteral("naive form (counter file opened per record)"), "intake/naive_counters/", {}});
}
