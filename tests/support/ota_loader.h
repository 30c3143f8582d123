// The OTA loader as Start leaves it once its file has been read: the bytes,
// their length, and loaded.
#pragma once

#include "operation/run_images.h"
#include "tests/support/test_bytes.h"

#include <algorithm>

namespace halyard::test {

inline void setOtaLoader(OtaLoaderImage& loader, const Bytes& bytes)
{
    loader = OtaLoaderImage{};
    std::copy(bytes.begin(), bytes.end(), loader.bytes.begin());
    loader.length = static_cast<std::uint32_t>(bytes.size());
    loader.loaded = true;
}

}  // namespace halyard::test
