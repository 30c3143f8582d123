// Byte sink for the link tests: keeps everything delivered, in order, and
// counts the deliveries.
#pragma once

#include "protocol/link.h"

#include <cstdint>
#include <span>
#include <vector>

namespace halyard::test {

class CollectingSink final : public IByteSink {
public:
    void onBytesReceived(std::span<const std::uint8_t> bytes) override
    {
        received.insert(received.end(), bytes.begin(), bytes.end());
        ++deliveries;
    }
    std::vector<std::uint8_t> received;
    int deliveries = 0;
};

}  // namespace halyard::test
