// A clock that moves only when told to. An in-memory link advances it while
// the host "waits", so whole programming runs against the simulated target
// take microseconds and every time-out path is deterministic.
#pragma once

#include "protocol/clock.h"

#include <atomic>
#include <cstdint>

namespace halyard::sim {

class ManualClock final : public IClock {
public:
    explicit ManualClock(std::uint32_t startMs = 1000) : m_now(startMs) {}
    std::uint32_t nowMs() const override { return m_now.load(std::memory_order_acquire); }
    void advance(std::uint32_t ms) { m_now.fetch_add(ms, std::memory_order_acq_rel); }
    void set(std::uint32_t ms) { m_now.store(ms, std::memory_order_release); }

private:
    std::atomic<std::uint32_t> m_now;
};

}  // namespace halyard::sim
