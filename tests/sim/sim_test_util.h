// Small helpers shared by the simulator tests: building host frames and
// collecting what a SimTarget answers.
#pragma once

#include "protocol/frame_codec.h"
#include "sim/manual_clock.h"
#include "sim/sim_target.h"
#include "tests/support/frames.h"
#include "tests/support/test_bytes.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace halyard::sim::test {

using halyard::test::Bytes;
using halyard::test::frameBytes;
using halyard::test::le32Bytes;

inline Bytes join(const std::vector<SimChunk>& chunks)
{
    Bytes out;
    for (const SimChunk& c : chunks)
        out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
}

// A target on a manual clock, spoken to at a given host rate.
struct TargetFixture {
    explicit TargetFixture(SimConfig config = {}) : target(config, clock) {}

    std::vector<SimChunk> send(const Bytes& bytes, std::uint32_t rate = 0) { return target.receive(bytes, rate); }
    Bytes answer(const Bytes& bytes, std::uint32_t rate = 0) { return join(send(bytes, rate)); }
    Bytes command(std::uint8_t code, const Bytes& payload = {}, std::uint32_t rate = 0)
    {
        return answer(frameBytes(code, payload), rate);
    }
    // The last frame event in the log.
    const SimEvent* lastFrame() const
    {
        const auto& log = target.log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->kind == SimEventKind::Frame)
                return &*it;
        return nullptr;
    }
    std::size_t count(SimEventKind kind) const
    {
        std::size_t n = 0;
        for (const SimEvent& e : target.log())
            if (e.kind == kind)
                ++n;
        return n;
    }

    ManualClock clock;
    SimTarget target;
};

}  // namespace halyard::sim::test
