// What Start does before a run begins, shared by the dialog and the command
// line: load and check the images (NVDS before application), test the port,
// check the application and data addresses, load the data image, and capture
// the options. Each failing check reports exactly one message.
#pragma once

#include "operation/run_images.h"
#include "protocol/observer.h"
#include "operation/operation_options.h"
#include "operation/run_request.h"
#include "protocol/link.h"

#include <functional>
#include <optional>
#include <string>

namespace halyard {

// Opens and closes the port once; shows "Open COM Port Failed!" itself.
using PortTest = std::function<bool()>;

// The port test of a request on a link (TestPort at the request's working rate).
PortTest portTestOf(ILink& link, const RunRequest& request, IObserver& observer);

// How strictly Start's checks judge a run before it begins.
enum class StartPolicy {
    // The dialog and a plain run: an OTA loader that cannot be used is
    // reported by the run when it reaches the loader.
    Plain,
    // A station before its first board and any run of a job, where a fault
    // found later would cost a board (and its identity): the OTA loader is
    // checked here, and a run with nothing to program is refused.
    Strict,
};

// The checks of Start in their order. On success the images hold what the run
// writes (an image whose download box is off has length 0) and the options
// are returned; otherwise the one message has been shown. With OTA the OTA
// loader is loaded too; Strict refuses one that cannot be used, after the
// other checks, with "Open application file failed !" and its path and
// reason as the detail.
std::optional<OperationOptions> PrepareRun(const RunRequest& request, RunImages& images, const PortTest& testPort,
                                           IObserver& observer, StartPolicy policy = StartPolicy::Plain);

}  // namespace halyard
