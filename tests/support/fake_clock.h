// A clock that moves only when the test (or a scripted link waiting on it)
// advances it, so that time-out paths run in microseconds.
#pragma once

#include "protocol/clock.h"

#include <atomic>

namespace halyard::test {

class FakeClock final : public IClock {
public:
    explicit FakeClock(std::uint32_t start = 1000) : m_now(start) {}
    std::uint32_t nowMs() const override { return m_now.load(); }
    void advance(std::uint32_t ms) { m_now += ms; }
    void set(std::uint32_t ms) { m_now = ms; }

private:
    std::atomic<std::uint32_t> m_now;
};

}  // namespace halyard::test
