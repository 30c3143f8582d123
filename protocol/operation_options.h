// The operator's choices for one run, captured when Start is pressed.
#pragma once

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
    std::uint32_t appAddress = 0x1100;   // 0x4000 with OTA
    std::uint32_t dataAddress = 0x10000;
};

}  // namespace halyard
