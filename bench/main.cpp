// The benchmark program: runs every benchmark (interleaved, several times
// each), then the host start-up as whole processes, and prints each figure as
// the ratio of two medians with its goal and the machine it ran on.
//   --results-md=FILE   also writes that table as Markdown
//   --curves=FILE       writes the scaling charts' data (one row per size) for gnuplot
//   --startup-rounds=N  rounds of the start-up figures (default 15; 0 leaves them out)
//   --web-rounds=N      rounds of the web message figures, each a host with and one without the warm-up (default 5)
#include "BenchCommon.h"
#include "RatioReporter.h"
#include "StartupFigures.h"

#include "TestEnvironment.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QSysInfo>
#include <QtCore/QTextStream>
#include <QtCore/QThread>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes the text after the first colon of the first "model name" line. Where the file cannot be
// opened, or has no such line, the result falls back to the plain architecture name, such as
// "x86_64", so the report still names something.
QString cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // A /proc file has no size, so read it whole rather than up to atEnd().
        const QList<QByteArray> lines = cpuinfo.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("model name")) {
                const int colon = line.indexOf(':');
                return QString::fromUtf8(line.mid(colon + 1).trimmed());
            }
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

QString machine()
{
    // The first two arg() calls fill %1 and %2, and the last fills %3 to %5 together, its final
    // argument picked by the preprocessor. Clang is tested first because it defines __GNUC__ as
    // well. The Qt version is the one loaded at run time, the compiler the one this program was
    // built with.
    return QStringLiteral("%1, %2 logical CPUs (nproc), %3, Qt %4, %5")
            .arg(cpuModel())
            .arg(QThread::idealThreadCount())
            .arg(QSysInfo::prettyProductName(), QString::fromLatin1(qVersion()),
#if defined(__clang__)
                 QStringLiteral("clang ") + QString::fromLatin1(__clang_version__)
#elif defined(__GNUC__)
                 QStringLiteral("GCC ") + QString::fromLatin1(__VERSION__)
#else
                 QStringLiteral("unknown compiler")
#endif
            );
}

QString perItemText(double seconds)
{
    // A negative cost stands for "no measurement", the same convention ratioRow() tests for.
    if (seconds < 0)
        return QStringLiteral("n/a");
    if (seconds < 1e-6)
        return QString::number(seconds * 1e9, 'f', 1) + QStringLiteral(" ns");
    if (seconds < 1e-3)
        return QString::number(seconds * 1e6, 'f', 2) + QStringLiteral(" us");
    return QString::number(seconds * 1e3, 'f', 2) + QStringLiteral(" ms");
}

// Takes KiB and prints MiB: 51200 becomes "50.0 MiB".
QString memoryText(double kib)
{
    return kib < 0 ? QStringLiteral("n/a") : QString::number(kib / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

// Unlike perItemText(), the input is in milliseconds already. Zero is a value here and prints as
// "0.0 ms".
QString msText(double ms)
{
    return ms < 0 ? QStringLiteral("n/a") : QString::number(ms, 'f', 1) + QStringLiteral(" ms");
}

// One line of both the console table and the Markdown table. The two sides are kept as finished
// text, so that times and memory can share a table, while the ratio stays a number.
struct Row
{
    QString title;
    // The highest ratio that still passes; 0 means the row is for information and cannot fail.
    double goal = 0;
    QString note;
    // Stays at -1 until both sides are usable; the tables print a negative ratio as "n/a".
    double ratio = -1;
    QString numerator = QStringLiteral("n/a");
    QString denominator = QStringLiteral("n/a");
    // One of "met", "MISSED", "info" or "not run". main() compares this text to choose the exit
    // code, so a changed wording must change there too.
    QString verdict;
};

// Divides the two sides and judges the result: 3.0 over 2.0 with a goal of 1.25 gives 1.5 and
// "MISSED". A ratio equal to the goal is met.
Row ratioRow(const QString &title, double goal, const QString &note, double numerator, double denominator,
             const QString &numeratorText, const QString &denominatorText)
{
    // Fills the fields in the order they are declared, so title, goal and note must remain the
    // first three of Row; the others keep their defaults.
    Row row{title, goal, note};
    row.numerator = numeratorText;
    row.denominator = denominatorText;
    // A zero denominator is refused too, as it cannot be divided by, whereas a zero numerator is a
    // valid ratio of 0. The texts are set before this test, so a half-measured row still shows the
    // side it has.
    if (numerator < 0 || denominator <= 0) {
        row.verdict = QStringLiteral("not run");
        return row;
    }
    row.ratio = numerator / denominator;
    if (goal <= 0)
        row.verdict = QStringLiteral("info");
    else
        row.verdict = row.ratio <= goal ? QStringLiteral("met") : QStringLiteral("MISSED");
    return row;
}

// One row per size, one column per line of a chart, "-" where a line has no point.
bool writeCurves(const QString &path, const std::vector<CurveSeries> &curves, const RatioReporter &reporter)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    // The leading # makes this line a comment to gnuplot. It names the chart of each column, in
    // the same order as the labels and values below.
    out << "# Seconds per item of each line of the charts, measured in one run of trv_bench; columns after size:";
    for (const CurveSeries &c : curves)
        out << " " << c.chart;
    out << "\nsize";
    for (const CurveSeries &c : curves)
        out << "\t" << c.label;
    out << "\n";
    for (const int size : curveSizes()) {
        out << size;
        for (const CurveSeries &c : curves) {
            // An empty list of sizes means the line is measured at every size of curveSizes();
            // otherwise a size missing from the list leaves a gap in the column.
            const bool measured = c.sizes.empty() || std::find(c.sizes.begin(), c.sizes.end(), size) != c.sizes.end();
            // The lookup name is the prefix with the size appended, so prefix "X/" and size 1000
            // ask for "X/1000". It must equal the name under which the benchmark was registered.
            const double value = measured ? reporter.perItem(c.prefix + std::to_string(size)) : -1;
            out << "\t" << (value > 0 ? QString::number(value, 'g', 6) : QStringLiteral("-"));
        }
        out << "\n";
    }
    return true;
}

} // namespace

// Exits with 0 when no row missed its goal and the start-up measurement reported no error, with 1
// otherwise, and with 2 for an unknown argument or an output file that cannot be opened.
int main(int argc, char **argv)
{
    QString resultsFile;
    QString curvesFile;
    int startupRounds = 15;
    int webRounds = 5;
    // Collects what is left for Qt and Google Benchmark. This program's own options are taken out
    // here, since the check for unrecognized arguments further down would end the run on them.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        // The number is the length of the option text including "=", used both to compare and to
        // skip to the value; the two must change together when an option is renamed.
        if (std::strncmp(argv[i], "--results-md=", 13) == 0)
            resultsFile = QString::fromLocal8Bit(argv[i] + 13);
        else if (std::strncmp(argv[i], "--curves=", 9) == 0)
            curvesFile = QString::fromLocal8Bit(argv[i] + 9);
        else if (std::strncmp(argv[i], "--startup-rounds=", 17) == 0)
            startupRounds = std::atoi(argv[i] + 17);
        else if (std::strncmp(argv[i], "--web-rounds=", 13) == 0)
            webRounds = std::atoi(argv[i] + 13);
        else
            args.push_back(argv[i]);
    }
    // Interleaved repetitions: the two sides of a ratio see the same machine state.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Goes right behind the program name, ahead of the caller's arguments, so that the same flag
    // given on the command line is parsed later and wins. The array is static and writable because
    // args holds plain char pointers.
    args.insert(args.begin() + 1, interleave);
    // Taken before the closing null is added, as argc does not count it. QApplication keeps a
    // reference to this variable, so it has to outlive the application object.
    int count = int(args.size());
    args.push_back(nullptr);

    TrvTest::prepareProcess("trv_bench");
    // Removes the options Qt knows from args and lowers count, which leaves the rest for Google
    // Benchmark.
    QApplication app(count, args.data());
    // Accessibility, when a bridge switches it on, keeps a cache entry per widget
    // that blurs the tracker's own share of widget costs.
    QAccessible::setActive(false);
    // Logging on, as in a deployment that keeps its diagnostic log.
    TrvTest::writeConfig(QCoreApplication::applicationDirPath(), {{QStringLiteral("LogEnable"), QStringLiteral("1")}});

    std::vector<Figure> figures;
    std::vector<CurveSeries> curves;
    // The four calls must come before the run, as they register the benchmarks. The figures and
    // curves they collect hold only names, which are looked up in the reporter afterwards.
    registerTrackingBenchmarks(figures, curves);
    registerIntakeBenchmarks(figures, curves);
    registerDisplayBenchmarks(figures, curves);
    registerPopupBenchmarks(figures, curves);

    // Takes out the flags Google Benchmark knows; whatever remains after that belongs to nobody
    // and stops the program before any time is spent measuring.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    // Gathers the results of the run and is still read after Shutdown(), by the rows and by
    // writeCurves().
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<Row> rows;
    for (const Figure &f : figures) {
        const double numerator = reporter.perItem(f.numerator);
        const double denominator = reporter.perItem(f.denominator);
        rows.push_back(ratioRow(f.title, f.goal, f.note, numerator, denominator, perItemText(numerator),
                                perItemText(denominator)));
    }

    // Start-up, after the benchmarks: their processes would disturb the timings.
    StartupFigures startup;
    if (startupRounds > 0) {
        startup = StartupFigures::measure(QStringLiteral(TRV_BENCH_HOST), QStringLiteral(TRV_LIBRARY_PATH),
                                          startupRounds, webRounds);
        // An error does not stop the report: the rows below are still added, and the exit code
        // turns to 1 through allMet.
        if (!startup.error.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(startup.error));
        const QString sides = QStringLiteral(", a minimal Qt Widgets host (offscreen) that loads the library, sets the "
                                             "user context, loads an empty inbox and starts tracking, over the same "
                                             "host without the library");
        // Quotes the number of rounds the measurement returned, not the number asked for.
        const QString rounds = QStringLiteral("whole processes, median of %1 rounds").arg(startup.rounds);
        // A goal of 1.15 allows 15 percent more memory: 44 MiB over 40 MiB is 1.10 and passes.
        rows.push_back(ratioRow(QStringLiteral("Host start-up: peak resident memory") + sides, 1.15, rounds,
                                startup.memoryWith, startup.memoryWithout, memoryText(startup.memoryWith),
                                memoryText(startup.memoryWithout)));
        rows.push_back(ratioRow(QStringLiteral("Host start-up: wall time") + sides, 1.5, rounds, startup.wallWith,
                                startup.wallWithout, msText(startup.wallWith), msText(startup.wallWithout)));
        const QString hosts = QStringLiteral("median of %1 hosts each").arg(startup.webRounds);
        const StartupFigures::Web &warm = startup.warmedUp;
        const StartupFigures::Web &cold = startup.notWarmed;
        // Both sides come from warmed-up hosts: 120 ms for the first click over 100 ms for the
        // second is 1.2, within the goal.
        rows.push_back(
                ratioRow(QStringLiteral("Web message, click to page painted: the first of a host over the second, "
                                        "QtWebEngine warmed up in idle time after the load"),
                         1.25, hosts, warm.first, warm.second, msText(warm.first), msText(warm.second)));
        rows.push_back(ratioRow(QStringLiteral("without the warm-up (WebWarmUpDisable): the first, which loads the web "
                                               "module and starts QtWebEngine, over the second"),
                                0, hosts, cold.first, cold.second, msText(cold.first), msText(cold.second)));
        rows.push_back(ratioRow(
                QStringLiteral("Web warm-up: the longest turn of the host's event loop while idle after "
                               "the load, with the warm-up over without"),
                0, hosts, warm.longestTurn, cold.longestTurn, msText(warm.longestTurn), msText(cold.longestTurn)));
        // PSS divides shared pages among the processes that map them, so host and engine can be
        // added without counting those pages twice. The text keeps the two parts apart.
        rows.push_back(ratioRow(QStringLiteral("Web warm-up: memory once idle (PSS of the host and of QtWebEngine's "
                                               "processes), with the warm-up over without"),
                                0, hosts, warm.hostPss + warm.enginePss, cold.hostPss + cold.enginePss,
                                memoryText(warm.hostPss) + QStringLiteral(" + ") + memoryText(warm.enginePss),
                                memoryText(cold.hostPss) + QStringLiteral(" + ") + memoryText(cold.enginePss)));
    }
    bool allMet = startup.error.isEmpty();
    // Only a missed goal counts against the run; "info" and "not run" rows do not.
    for (const Row &r : rows)
        allMet &= r.verdict != QLatin1String("MISSED");

    // Comes before the table is printed, so a path that cannot be opened ends the program without
    // the figures.
    if (!curvesFile.isEmpty() && !writeCurves(curvesFile, curves, reporter)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(curvesFile));
        return 2;
    }

    const QString machineText = machine();
    QTextStream out(stdout);
    out << "\nFigures (ratio of median cost per item, measured side by side in this run)\n";
    out << "Machine: " << machineText << "\n\n";
    for (const Row &r : rows) {
        // The field width of a QTextStream sticks until changed, hence the reset to 0 after the
        // title. Longer titles are not cut; they push their columns to the right.
        out << qSetFieldWidth(100) << Qt::left << r.title << qSetFieldWidth(0) << "  "
            << (r.ratio < 0 ? QStringLiteral("  n/a") : QString::number(r.ratio, 'f', 2)) << "  "
            << (r.goal > 0 ? QStringLiteral("goal <= ") + QString::number(r.goal) : QStringLiteral("       ")) << "  "
            << r.verdict << "  (" << r.numerator << " / " << r.denominator << ")\n";
    }
    // The stream is buffered: without this the table would appear only when main() returns, after
    // an error message printed below.
    out.flush();

    if (!resultsFile.isEmpty()) {
        QFile file(resultsFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(resultsFile));
            return 2;
        }
        QTextStream md(&file);
        md << "# Benchmark results\n\n"
           << "Written by `scripts/bench.sh` on " << QDateTime::currentDateTime().toString(Qt::ISODate)
           << " (Release build, Google Benchmark; every figure is the ratio of two medians of the cost per item, "
              "measured side by side in one run with the repetitions interleaved).\n\n"
           << "Machine: " << machineText << "\n\n"
           << "| figure | ratio | goal | result | cost per item (numerator / denominator) | note |\n"
           << "|---|---:|---:|---|---|---|\n";
        for (const Row &r : rows) {
            // Title and note go in as they are, so a "|" inside one would split the table cell.
            md << "| " << r.title.trimmed() << " | "
               << (r.ratio < 0 ? QStringLiteral("n/a") : QString::number(r.ratio, 'f', 2)) << " | "
               << (r.goal > 0 ? QStringLiteral("<= ") + QString::number(r.goal) : QStringLiteral("-")) << " | "
               << r.verdict << " | " << r.numerator << " / " << r.denominator << " | " << r.note << " |\n";
        }
        // Fixed prose: a change to the idle time or to how the web rows are measured must be
        // repeated here.
        md << "\nRows that start with \"naive form\" measure the simple code each figure's design replaces, "
              "for comparison; they carry no goal. The start-up rows compare whole processes: peak resident "
              "memory (VmHWM) and the wall time from start to exit; the web rows time a click until the page's "
              "colour is on the screen, each host idle for 3 s before its first click, with the library's warm-up "
              "and without it (WebWarmUpDisable), alternately.\n";
        // The link names are fixed, whatever --curves says, so the data link works only if that
        // option names scaling.tsv beside the results file.
        if (!curvesFile.isEmpty()) {
            md << "\n## Scaling\n\n"
               << "Cost per item at 1,000 to 50,000 items, the naive form beside each where there is one "
                  "(data: [scaling.tsv](scaling.tsv)). The matched operation reads and rewrites the whole "
                  "counter file, so its cost is given per message in the store; its naive form grows with the "
                  "square of the store and is measured up to 5,000 messages (some 20 s per operation there).\n\n"
               << "| | |\n|---|---|\n"
               << "| ![Discovery per widget shown](scaling-discovery.png) | "
                  "![Destruction per widget destroyed](scaling-destruction.png) |\n"
               << "| ![loadMessages per policy](scaling-intake.png) | "
                  "![Matched operation per message in the store](scaling-matched.png) |\n";
        }
    }
    return allMet ? 0 : 1;
}
