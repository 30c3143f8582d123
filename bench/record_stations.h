// Many station processes reserving identities on one record at the same
// moment, the record alone (no simulators): each a `halyard-bench
// --record-child station` that opens its store, says it is ready, and on the
// common start records its boards (record_probe.h). Then every value given
// is checked: none twice, none missing, none beyond the first
// stations x boards values of the space's range.
#pragma once

#include <cstdint>
#include <string>

namespace halyard::bench {

struct StationsRun {
    bool ran = false;  // every station started, was ready and recorded its boards
    std::string error;
    int stations = 0;
    int boardsEach = 0;
    double seconds = 0;  // from the common start to the last station's end
    double reservationsPerSecond = 0;
    double boardMedianMs = 0;  // one board's whole sequence, as the stations timed it
    double boardMaxMs = 0;
    std::uint64_t values = 0;      // values given, as the stations printed them
    std::uint64_t duplicates = 0;  // given to more than one board
    std::uint64_t missing = 0;     // of 1..stations x boards, never given
    std::uint64_t outside = 0;     // beyond that

    bool right() const { return ran && duplicates == 0 && missing == 0 && outside == 0; }
};

// Runs `stations` stations of `boardsEach` boards on `location` (its output
// files in `folder`), reserving in `space`, which no board has used yet.
StationsRun runStations(const std::string& location, const std::string& space, int stations, int boardsEach,
                        const std::string& folder);

}  // namespace halyard::bench
