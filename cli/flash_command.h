// `halyard-cli read`, `erase`, `write` and `verify`: the developer commands on
// the flash. The arguments and files are checked before the port is opened;
// then the plain handshake, the operation, and Reboot unless --no-reboot. Run
// on the main thread, as info is.
#pragma once

#include "cli/options.h"

#include <atomic>

namespace halyard::cli {

// 0 done (verify: the flash equals the files), 1 failed (verify: it differs),
// 2 a check before connecting, 3 no connection, 130 interrupted.
int runFlashCommand(Command command, const CliOptions& options, const std::atomic<bool>& cancelRequested);

}  // namespace halyard::cli
