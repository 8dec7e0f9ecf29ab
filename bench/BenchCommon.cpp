#include "BenchCommon.h"

OperationServerConfig benchConfig()
{
    return OperationServerConfig(OperationServerConfig::defaultFilePath());
}

benchmark::internal::Benchmark *configure(benchmark::internal::Benchmark *b, int repetitions)
{
    return b->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(repetitions)->ReportAggregatesOnly(true)->MinTime(0.05);
}
