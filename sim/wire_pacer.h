// The simulator's wire model: a UART byte is 10 bit times (start, 8 data,
// stop) on the line. The pty carries bytes instantly, so the pacer works out
// when a real line would have delivered them: bytes the host wrote count as
// received when their last byte has travelled (each byte following the one
// before it), and an answer leaves only when the line is free and its bytes
// have had their time. Pure bookkeeping on given times, so it can be tested
// without a clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace halyard::sim {

class WirePacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::nanoseconds;

    static constexpr std::int64_t kBitsPerByte = 10;
    static constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

    // Time of `count` bytes on a line at `rate` baud; zero when the rate is
    // unknown (0), which leaves the line unpaced.
    static Duration wireTime(std::size_t count, std::uint32_t rate)
    {
        if (rate == 0)
            return Duration::zero();
        return Duration(static_cast<std::int64_t>(count) * kBitsPerByte * kNanosPerSecond / rate);
    }

    // `count` bytes the host wrote at `now` at `rate`: when the last of them
    // has been received (they queue behind bytes still on the line).
    TimePoint receive(TimePoint now, std::size_t count, std::uint32_t rate)
    {
        const TimePoint start = std::max(now, m_rxLineFree);
        m_rxLineFree = start + wireTime(count, rate);
        return m_rxLineFree;
    }

    // An answer of `count` bytes ready to go at `ready`: returns when its
    // last byte has left, and keeps the line busy until then.
    TimePoint transmit(TimePoint ready, std::size_t count, std::uint32_t rate)
    {
        const TimePoint start = std::max(ready, m_txLineFree);
        m_txLineFree = start + wireTime(count, rate);
        return m_txLineFree;
    }

private:
    TimePoint m_rxLineFree{};
    TimePoint m_txLineFree{};
};

}  // namespace halyard::sim
