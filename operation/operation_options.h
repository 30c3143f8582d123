// The operator's choices for one run as the run takes them: captured by
// Start's checks from the run request, with both addresses read and checked.
#pragma once

#include "protocol/target_facts.h"

#include <cstdint>

namespace halyard {

enum class AppLocation : int { Sram = 0, Flash = 1 };

struct OperationOptions {
    AppLocation appLocation = AppLocation::Flash;
    bool downloadApp = true;
    bool downloadNvds = false;
    bool downloadData = false;
    bool verify = true;
    bool flashLock = false;
    bool ota = false;
    bool fastBoot = false;
    std::uint32_t appAddress = kDefaultAppAddress;  // kOtaAppAddress with OTA
    std::uint32_t dataAddress = kAppRangeEnd;
};

}  // namespace halyard
