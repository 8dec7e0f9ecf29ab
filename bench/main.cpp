// The benchmark program: runs every benchmark (interleaved, several times
// each), then prints each figure as the ratio of two medians with its goal and
// the machine it ran on. --results-md=FILE also writes that table as Markdown.
#include "BenchCommon.h"
#include "RatioReporter.h"

#include "TestEnvironment.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QSysInfo>
#include <QtCore/QTextStream>
#include <QtCore/QThread>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
    if (seconds < 0)
        return QStringLiteral("n/a");
    if (seconds < 1e-6)
        return QString::number(seconds * 1e9, 'f', 1) + QStringLiteral(" ns");
    if (seconds < 1e-3)
        return QString::number(seconds * 1e6, 'f', 2) + QStringLiteral(" us");
    return QString::number(seconds * 1e3, 'f', 2) + QStringLiteral(" ms");
}

struct Row
{
    Figure figure;
    double ratio = -1;
    double numerator = -1;
    double denominator = -1;
    QString verdict;
};

} // namespace

int main(int argc, char **argv)
{
    QString resultsFile;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--results-md=", 13) == 0)
            resultsFile = QString::fromLocal8Bit(argv[i] + 13);
        else
            args.push_back(argv[i]);
    }
    // Interleaved repetitions: the two sides of a ratio see the same machine state.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    args.push_back(nullptr);

    TrvTest::prepareProcess("trv_bench");
    QApplication app(count, args.data());
    // Accessibility, when a bridge switches it on, keeps a cache entry per widget
    // that blurs the tracker's own share of widget costs.
    QAccessible::setActive(false);
    // Logging on, as in a deployment that keeps its diagnostic log.
    TrvTest::writeConfig(QCoreApplication::applicationDirPath(), {{QStringLiteral("LogEnable"), QStringLiteral("1")}});

    std::vector<Figure> figures;
    registerTrackingBenchmarks(figures);
    registerIntakeBenchmarks(figures);
    registerDisplayBenchmarks(figures);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<Row> rows;
    bool allMet = true;
    for (const Figure &f : figures) {
        Row row{f};
        row.numerator = reporter.perItem(f.numerator);
        row.denominator = reporter.perItem(f.denominator);
        if (row.numerator < 0 || row.denominator <= 0) {
            row.verdict = QStringLiteral("not run");
        } else {
            row.ratio = row.numerator / row.denominator;
            if (f.goal <= 0) {
                row.verdict = QStringLiteral("info");
            } else if (row.ratio <= f.goal) {
                row.verdict = QStringLiteral("met");
            } else {
                row.verdict = QStringLiteral("MISSED");
                allMet = false;
            }
        }
        rows.push_back(row);
    }

    const QString machineText = machine();
    QTextStream out(stdout);
    out << "\nFigures (ratio of median cost per item, measured side by side in this run)\n";
    out << "Machine: " << machineText << "\n\n";
    for (const Row &r : rows) {
        out << qSetFieldWidth(100) << Qt::left << r.figure.title << qSetFieldWidth(0) << "  "
            << (r.ratio < 0 ? QStringLiteral("  n/a") : QString::number(r.ratio, 'f', 2)) << "  "
            << (r.figure.goal > 0 ? QStringLiteral("goal <= ") + QString::number(r.figure.goal) : QStringLiteral("       "))
            << "  " << r.verdict << "  (" << perItemText(r.numerator) << " / " << perItemText(r.denominator) << ")\n";
    }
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
            md << "| " << r.figure.title.trimmed() << " | "
               << (r.ratio < 0 ? QStringLiteral("n/a") : QString::number(r.ratio, 'f', 2)) << " | "
               << (r.figure.goal > 0 ? QStringLiteral("<= ") + QString::number(r.figure.goal) : QStringLiteral("-"))
               << " | " << r.verdict << " | " << perItemText(r.numerator) << " / " << perItemText(r.denominator)
               << " | " << r.figure.note << " |\n";
        }
        md << "\nRows that start with \"naive form\" measure the simple code each figure's design replaces, "
              "for comparison; they carry no goal.\n";
    }
    return allMet ? 0 : 1;
}
