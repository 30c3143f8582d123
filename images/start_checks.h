// What Start does before a run begins, shared by the dialog and the command
// line: load and check the images (NVDS before application), test the port,
// check the application and data addresses, load the data image, and capture
// the options. Each failing check reports exactly one message.
#pragma once

#include "operation/run_images.h"
#include "protocol/observer.h"
#include "operation/operation_options.h"

#include <functional>
#include <optional>
#include <string>

namespace halyard {

// The controls of the main window that Start reads, as text and states.
struct StartRequest {
    std::string appPath;
    std::string nvdsPath;
    std::string dataPath;
    AppLocation appLocation = AppLocation::Flash;
    bool downloadApp = true;
    bool downloadNvds = false;
    bool downloadData = false;
    bool verify = true;
    bool flashLock = false;
    bool ota = false;
    bool fastBoot = false;
    std::string appFlashAddressText = "0x00001100";
    std::string dataAddressText = "0x10000";
};

// Opens and closes the port once; shows "Open COM Port Failed!" itself.
using PortTest = std::function<bool()>;

// The checks of Start in their order. On success the images hold what the run
// writes (an image whose download box is off has length 0) and the options
// are returned; otherwise the one message has been shown.
std::optional<OperationOptions> PrepareRun(const StartRequest& request, RunImages& images, const PortTest& testPort,
                                           IObserver& observer);

}  // namespace halyard
