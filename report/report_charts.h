// The report's charts, drawn by Qt Charts and written as SVG text to put
// inline in the HTML page: the boards per hour (passed, failed and the rest
// stacked) and the yield per hour beside the window's own. A window longer
// than kHourlyChartDays is drawn per day instead, so that a year stays
// readable. Drawing needs a QApplication (report_application.h).
#pragma once

#include "production/record_report.h"

#include <string>
#include <vector>

namespace halyard {

inline constexpr int kHourlyChartDays = 31;

// One bar of the charts: an hour (or a day) from the first that holds
// boards to the last, those without boards included.
struct ChartBucket {
    std::string label;  // "06:00" (one day), "12-31 06:00" (several), "2026-12-31" (per day)
    bool labelled = false;  // its label is shown under the axis (a few, evenly apart)
    ReportCounts counts;
};

struct ChartBuckets {
    bool daily = false;
    std::vector<ChartBucket> buckets;
};

ChartBuckets chartBuckets(const RecordReport& report);

// An <svg> element (no XML declaration) that scales to its container's
// width; empty when there are no buckets.
std::string throughputChartSvg(const ChartBuckets& buckets, int width, int height);
std::string yieldChartSvg(const ChartBuckets& buckets, const ReportCounts& total, int width, int height);

}  // namespace halyard
