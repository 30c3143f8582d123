// The summary a station prints when it ends: per fixture and in all, the
// boards, how they ended, the yield (passed / boards) and the boards per hour
// over the station's running time.
#pragma once

#include "station/fixture_loop.h"
#include "station/station_setup.h"

#include <string>
#include <vector>

namespace halyard {

// The fixtures' tallies added up, as the row "(all)".
FixtureTally stationTotal(const std::vector<FixtureTally>& fixtures);

// Boards per hour: boards over seconds, one decimal; "-" for no time.
std::string boardsPerHourText(std::uint64_t boards, double seconds);

// A table, one row per fixture in the order given and a row "(all)".
std::string stationSummary(const std::vector<FixtureTally>& fixtures, double seconds);

// A table of the spaces the station gives values from, one row each in the
// order given: the values given, kept and left (readSpaceFacts); empty for
// a station that gives none.
std::string spaceSummary(const std::vector<IdentitySpaceFacts>& spaces);

}  // namespace halyard
