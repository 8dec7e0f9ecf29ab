/*
 * Prints runs as usual and remembers each successful median, inverted from items per second to
 * seconds per item, for perItem() to look up later.
 */
#include "RatioReporter.h"

void RatioReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" || run.error_occurred)
            continue;
        const auto items = run.counters.find("items_per_second");
        if (items == run.counters.end() || items->second.value <= 0)
            continue;
        // A median of 2,000 items per second is stored as 0.0005.
        m_perItem[run.run_name.function_name] = 1.0 / items->second.value;
    }
}

double RatioReporter::perItem(const std::string &name) const
{
    const auto it = m_perItem.find(name);
    return it == m_perItem.end() ? -1.0 : it->second;
}
