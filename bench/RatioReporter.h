#pragma once

#include "BenchCommon.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

/*!
 * The console report of Google Benchmark, which also keeps the median cost per
 * item of every benchmark so that the figures can be computed at the end.
 */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override;

    //! Median seconds per item of \a name, or a negative value when it did not run.
    double perItem(const std::string &name) const;

private:
    std::map<std::string, double> m_perItem;
};
