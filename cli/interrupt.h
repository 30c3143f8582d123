// Ctrl+C for halyard-cli: the first SIGINT (or SIGTERM) does what the
// dialog's Cancel does, it sets the cancel flag that every run polls, and the
// runs end through their own cancel path with the port closed. A second one
// ends the program at once with status 130.
#pragma once

#include <atomic>

namespace halyard::cli {

// Installs the handlers (once) and returns the flag they set.
const std::atomic<bool>& installInterruptHandler();

}  // namespace halyard::cli
