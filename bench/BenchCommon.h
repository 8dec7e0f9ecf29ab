#pragma once

#include "OperationServerConfig.h"

#include <QtCore/QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

/*!
 * A figure of the result table: the ratio of two benchmarks' median cost per
 * item, with the goal it must meet (0 when the figure is for information).
 */
struct Figure
{
    QString title;
    std::string numerator;   //!< benchmark name
    std::string denominator; //!< benchmark name
    double goal = 0;
    QString note;
};

/*!
 * One line of a scaling chart: the benchmark named \a prefix followed by the size,
 * at every size of curveSizes(), drawn as \a label in the chart \a chart.
 */
struct CurveSeries
{
    QString chart;
    QString label;
    std::string prefix;
    std::vector<int> sizes; //!< where it is measured; empty: every size of curveSizes()
};

//! The sizes of the scaling charts, 1,000 to 50,000.
const std::vector<int> &curveSizes();

//! Registers the benchmarks of one area and appends that area's figures and chart lines.
void registerTrackingBenchmarks(std::vector<Figure> &figures, std::vector<CurveSeries> &curves);
void registerIntakeBenchmarks(std::vector<Figure> &figures, std::vector<CurveSeries> &curves);
void registerDisplayBenchmarks(std::vector<Figure> &figures, std::vector<CurveSeries> &curves);
void registerPopupBenchmarks(std::vector<Figure> &figures, std::vector<CurveSeries> &curves);

//! The configuration main() writes beside the program (logging on), read afresh.
OperationServerConfig benchConfig();
//! The same with the diagnostic log off, from a folder of its own beside the program.
OperationServerConfig benchConfigWithoutLog();

//! The settings every benchmark of the program shares: manual time, repetitions, medians.
benchmark::internal::Benchmark *configure(benchmark::internal::Benchmark *b, int repetitions = 7);

//! Wall-clock stopwatch for benchmarks that time only part of an iteration.
class Stopwatch
{
public:
    void start() { m_start = std::chrono::steady_clock::now(); }
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }

private:
    std::chrono::steady_clock::time_point m_start;
};
