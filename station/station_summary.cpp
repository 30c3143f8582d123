// The station's summary table and its totals.
#include "station/station_summary.h"

#include "production/text_table.h"

#include <cstdio>

namespace halyard {

std::string boardsPerHourText(std::uint64_t boards, double seconds)
{
    // Written as a negation so that a time that is not a number gives "-" as well, like zero and
    // negative times. 12 boards in 1800 seconds give 12 * 3600 / 1800, shown as "24.0".
    if (!(seconds > 0))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(boards) * 3600.0 / seconds);
    return text;
}

FixtureTally stationTotal(const std::vector<FixtureTally>& fixtures)
{
    FixtureTally all;
    all.port = "(all)";
    for (const FixtureTally& t : fixtures) {
        all.passed += t.passed;
        all.failed += t.failed;
        all.cancelled += t.cancelled;
    }
    return all;
}

std::string stationSummary(const std::vector<FixtureTally>& fixtures, double seconds)
{
    std::vector<std::vector<std::string>> rows{
        {"fixture", "boards", "passed", "failed", "cancelled", "yield", "boards/hour"}};
    auto addRow = [&](const FixtureTally& t) {
        rows.push_back({t.port, std::to_string(t.boards()), std::to_string(t.passed), std::to_string(t.failed),
                        std::to_string(t.cancelled), yieldText(t.passed, t.boards()),
                        boardsPerHourText(t.boards(), seconds)});
    };
    for (const FixtureTally& t : fixtures)
        addRow(t);
    // The total's yield and rate come from the summed counts, not from an average of the rows. Two
    // fixtures with 9 of 10 and 1 of 2 passed yield 10 of 12 together. All rows divide by the same
    // running time.
    addRow(stationTotal(fixtures));
    return alignedTable(rows, 1);
}

std::string spaceSummary(const std::vector<IdentitySpaceFacts>& spaces)
{
    // Without this, a station that gives no values would print a table of headings alone.
    if (spaces.empty())
        return {};
    std::vector<std::vector<std::string>> rows{{"space", "given", "kept", "left"}};
    for (const IdentitySpaceFacts& space : spaces)
        rows.push_back({space.pool.space, std::to_string(space.state.given), std::to_string(space.state.kept),
                        std::to_string(space.remaining())});
    return alignedTable(rows, 1);
}

}  // namespace halyard
