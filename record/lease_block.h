// How many values a station leases of a space at once: enough for at least
// ten minutes of boards at the station's recent rate, and never fewer than
// 16 per fixture. The rate is the boards per minute over the latest boards
// the journal holds (up to kLeaseRateBoards of them: those after the first,
// over the time from the first one's start to the last one's, never taken
// as less than a minute, so that a few boards started at once on several
// fixtures do not look like a flood); a station with fewer than two boards
// has no rate yet and takes the least block. Ten minutes of that rate,
// rounded up, at least 16 per fixture, at most kLeaseMostValues (or the
// least, when that is more); a pool with fewer left gives what it has. A
// new block is taken ahead once the lease falls below half a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halyard {

inline constexpr std::uint64_t kLeasePerFixture = 16;
inline constexpr std::int64_t kLeaseCoversMs = 10 * 60 * 1000;
inline constexpr int kLeaseRateBoards = 256;
inline constexpr std::int64_t kLeaseRateLeastSpanMs = 60 * 1000;
// The most a block holds, whatever the rate (ten minutes of 200 boards a
// minute; a block is taken in one transaction, a statement or so per value).
inline constexpr std::uint64_t kLeaseMostValues = 2000;

// `startsMs`: when the latest boards started, oldest first.
std::uint64_t leaseBlockSize(const std::vector<std::int64_t>& startsMs, std::size_t fixtures);

}  // namespace halyard
