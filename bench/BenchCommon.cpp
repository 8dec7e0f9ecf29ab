/*
 * Supplies the configuration, settings and sizes that the benchmark areas share; configure() sets
 * manual time, so each iteration must report its own through SetIterationTime().
 */
#include "BenchCommon.h"

OperationServerConfig benchConfig()
{
    return OperationServerConfig(OperationServerConfig::defaultFilePath());
}

benchmark::internal::Benchmark *configure(benchmark::internal::Benchmark *b, int repetitions)
{
    return b->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(repetitions)->ReportAggregatesOnly(true)->MinTime(0.05);
}

const std::vector<int> &curveSizes()
{
    static const std::vector<int> sizes{1000, 2000, 5000, 10000, 20000, 50000};
    return sizes;
}
