/*
 * Supplies the monotonic clock as a 32-bit millisecond count, which wraps after about 49.7 days,
 * through one shared instance.
 */
#include "protocol/clock.h"

#include <chrono>

namespace halyard {

std::uint32_t SteadyClock::nowMs() const
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

SteadyClock& SteadyClock::instance()
{
    static SteadyClock clock;
    return clock;
}

}  // namespace halyard
