/*
 * Starts the host program repeatedly as child processes and turns the lines they print into
 * medians. measure() first runs offscreen rounds with and without the library, then web rounds on
 * two copies of the host with different configurations. runHost() runs one process, field() picks
 * values out of its output and WebSamples collects them per kind of host. A failed run within the
 * rounds ends the measurement: error is set, and figures not yet computed keep their defaults.
 */
#include "StartupFigures.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

// Works on its own copy, because sorting reorders it. An even count averages the two middle
// values: 4, 1, 3, 2 gives 2.5. No values give -1, the same as the defaults of StartupFigures.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Run
{
    bool ok = false;
    double wallMs = -1;
    QStringList lines;
    // Standard output, followed by standard error after a failure, ready for an error text; lines
    // never includes the standard error part.
    QString output;
};

// One host process in a data folder of its own; \a platform is the Qt platform plugin.
Run runHost(const QString &host, const QStringList &args, const QString &platform)
{
    Run run;
    // Deleted with its contents on return, so no run finds files that an earlier one left there.
    QTemporaryDir data;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(host, args);
    // Waits at most three minutes; a host that cannot be started gives false too. The clock is
    // read before the output is decoded, which keeps that work out of wallMs.
    const bool finished = process.waitForFinished(180000);
    run.wallMs = clock.nsecsElapsed() / 1e6;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The exit code matters for web runs: the host returns 3 when a page was not painted, so its
    // -1 times never reach the medians.
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!run.ok)
        run.output += QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Returns the words after name on the first line that begins with it: "web-ms 800.00 90.00" gives
// 800.00 and 90.00. A name that was not printed gives an empty list.
QStringList field(const Run &run, const QString &name)
{
    for (const QString &line : run.lines) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.value(0) == name)
            return parts.mid(1);
    }
    return {};
}

// A copy of the host in \a folder, with the configuration \a config beside it, where the library reads it.
QString hostWithConfig(const QString &host, const QString &folder, const QByteArray &config)
{
    const QString copy = folder + QLatin1Char('/') + QFileInfo(host).fileName();
    QFile file(folder + QStringLiteral("/Config/OperationServerConfig.ini"));
    // The folders must exist before the copy and the file can be made in them. QFile::copy does
    // not overwrite, so each folder takes one copy.
    if (!QDir().mkpath(folder + QStringLiteral("/Config")) || !QFile::copy(host, copy)
        || !file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return QString();
    return copy;
}

struct WebSamples
{
    std::vector<double> first, second, longestTurn, hostPss, enginePss;

    // Checks the whole run before storing anything, which keeps the five vectors equally long.
    bool add(const Run &run)
    {
        const QStringList times = field(run, QStringLiteral("web-ms"));
        const QStringList turn = field(run, QStringLiteral("web-idle-longest-ms"));
        const QStringList pss = field(run, QStringLiteral("web-idle-pss-kib"));
        if (!run.ok || times.size() != 2 || turn.size() != 1 || pss.size() != 2)
            return false;
        first.push_back(times.at(0).toDouble());
        second.push_back(times.at(1).toDouble());
        longestTurn.push_back(turn.at(0).toDouble());
        hostPss.push_back(pss.at(0).toDouble());
        enginePss.push_back(pss.at(1).toDouble());
        return true;
    }

    StartupFigures::Web medians() const
    {
        // Filled by position: the order must follow the members of StartupFigures::Web.
        return {median(first), median(second), median(longestTurn), median(hostPss), median(enginePss)};
    }
};

} // namespace

StartupFigures StartupFigures::measure(const QString &host, const QString &library, int rounds, int webRounds)
{
    StartupFigures figures;
    std::vector<double> memoryWith, memoryWithout, wallWith, wallWithout;
    // One untimed pair first: the files are in the page cache for both sides alike.
    runHost(host, {}, QStringLiteral("offscreen"));
    runHost(host, {library}, QStringLiteral("offscreen"));
    for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first, so neither always follows the other.
        for (int side = 0; side < 2; ++side) {
            const bool withLibrary = (round + side) % 2 == 0;
            const Run run = runHost(host, withLibrary ? QStringList{library} : QStringList{}, QStringLiteral("offscreen"));
            const double memory = field(run, QStringLiteral("peak-rss-kib")).value(0).toDouble();
            // A missing line reads as 0 and the host prints -1 when it cannot read its peak, so
            // both are rejected here.
            if (!run.ok || memory <= 0) {
                figures.error = QStringLiteral("start-up host failed: ") + run.output;
                return figures;
            }
            (withLibrary ? memoryWith : memoryWithout).push_back(memory);
            (withLibrary ? wallWith : wallWithout).push_back(run.wallMs);
        }
    }
    figures.rounds = rounds;
    figures.memoryWith = median(memoryWith);
    figures.memoryWithout = median(memoryWithout);
    figures.wallWith = median(wallWith);
    figures.wallWithout = median(wallWithout);

    // Web messages need a real display: the X server the benchmark runs under. The two kinds of
    // host differ only in their configuration, so each is a copy with its own beside it.
    QTemporaryDir hosts;
    // Both copies live in hosts, which must outlast the web rounds.
    const QString warming = hostWithConfig(host, hosts.filePath(QStringLiteral("warm")), "[General]\n");
    const QString notWarming =
            hostWithConfig(host, hosts.filePath(QStringLiteral("cold")), "[General]\nWebWarmUpDisable=true\n");
    if (warming.isEmpty() || notWarming.isEmpty()) {
        figures.error = QStringLiteral("cannot copy the host into ") + hosts.path();
        return figures;
    }
    WebSamples warmedUp, notWarmed;
    for (int round = 0; round < webRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool warm = (round + side) % 2 == 0;
            const Run run =
                    runHost(warm ? warming : notWarming, {library, QStringLiteral("--web")}, QStringLiteral("xcb"));
            if (!(warm ? warmedUp : notWarmed).add(run)) {
                figures.error = QStringLiteral("web host failed: ") + run.output;
                return figures;
            }
        }
    }
    figures.webRounds = webRounds;
    figures.warmedUp = warmedUp.medians();
    figures.notWarmed = notWarmed.medians();
    return figures;
}
