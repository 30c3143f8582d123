// The size of a lease's block (lease_block.h).
#include "record/lease_block.h"

#include <algorithm>

namespace halyard {

std::uint64_t leaseBlockSize(const std::vector<std::int64_t>& startsMs, std::size_t fixtures)
{
    const std::uint64_t least = kLeasePerFixture * std::max<std::size_t>(fixtures, 1);
    if (startsMs.size() < 2)
        return least;
    // The boards after the first, over the time from its start to the last
    // one's (at least a minute), make the rate; ten minutes of it, rounded up.
    const auto boards = static_cast<std::uint64_t>(startsMs.size() - 1);
    const auto spanMs = static_cast<std::uint64_t>(
        std::max<std::int64_t>(startsMs.back() - startsMs.front(), kLeaseRateLeastSpanMs));
    const std::uint64_t tenMinutes = (boards * static_cast<std::uint64_t>(kLeaseCoversMs) + spanMs - 1) / spanMs;
    return std::clamp(tenMinutes, least, std::max(least, kLeaseMostValues));
}

}  // namespace halyard
