// Frame bytes for test expectations.
#pragma once

#include "protocol/frame_codec.h"
#include "tests/support/test_bytes.h"

#include <cstdint>
#include <vector>

namespace halyard::test {

// The bytes of a frame (either direction: both share the layout).
inline Bytes frameBytes(std::uint8_t code, const Bytes& payload = {})
{
    const CommandFrame f = encodeCommandFrame(code, payload);
    return Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(f.size));
}

}  // namespace halyard::test
