// Time seam: the command layer measures every time-out with nowMs(), as
// unsigned differences of a millisecond counter, so a wrap does no harm.
// Tests substitute a clock that only moves when the test link says so.
#pragma once

#include <cstdint>

namespace halyard {

class IClock {
public:
    virtual ~IClock() = default;
    virtual std::uint32_t nowMs() const = 0;
};

// Monotonic wall clock.
class SteadyClock final : public IClock {
public:
    std::uint32_t nowMs() const override;
    static SteadyClock& instance();
};

}  // namespace halyard
