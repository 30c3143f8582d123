// Frame bytes for test expectations.
#pragma once

#include "protocol/frame_codec.h"
#include "tests/support/test_bytes.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace halyard::test {

// The bytes of a frame (either direction: both share the layout).
inline Bytes frameBytes(std::uint8_t code, const Bytes& payload = {})
{
    const CommandFrame f = encodeCommandFrame(code, payload);
    return Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(f.size));
}

// The command frames among what the host wrote (from the write numbered
// `skip` on), as code and payload.
inline std::vector<std::pair<std::uint8_t, Bytes>> commandFramesIn(const std::vector<Bytes>& writes,
                                                                   std::size_t skip = 0)
{
    std::vector<std::pair<std::uint8_t, Bytes>> out;
    for (std::size_t i = skip; i < writes.size(); ++i)
        if (const Bytes& w = writes[i]; w.size() >= 7 && w[0] == 0x71)
            out.emplace_back(w[1], Bytes(w.begin() + 5, w.end() - 2));
    return out;
}

// The payloads of the frames with this code, in order.
inline std::vector<Bytes> payloadsWithCode(const std::vector<std::pair<std::uint8_t, Bytes>>& frames,
                                           std::uint8_t code)
{
    std::vector<Bytes> out;
    for (const auto& [c, p] : frames)
        if (c == code)
            out.push_back(p);
    return out;
}

}  // namespace halyard::test
