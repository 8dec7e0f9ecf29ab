/*
 * Holds what the benchmark sources share: the two configurations, the common run settings and the
 * chart sizes.
 */
#include "BenchCommon.h"

#include "TestEnvironment.h"

#include <QtCore/QCoreApplication>

OperationServerConfig benchConfig()
{
    return OperationServerConfig(OperationServerConfig::defaultFilePath());
}

OperationServerConfig benchConfigWithoutLog()
{
    return TrvTest::writeConfig(QCoreApplication::applicationDirPath() + QStringLiteral("/without-log"),
                                {{QStringLiteral("LogEnable"), QStringLiteral("0")}});
}

benchmark::internal::Benchmark *configure(benchmark::internal::Benchmark *b, int repetitions)
{
    // With manual time only what a benchmark passes to SetIterationTime counts. A caller may chain
    // another MinTime to replace the 0.05 s.
    return b->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(repetitions)->ReportAggregatesOnly(true)->MinTime(0.05);
}

const std::vector<int> &curveSizes()
{
    static const std::vector<int> sizes{1000, 2000, 5000, 10000, 20000, 50000};
    return sizes;
}
