// Ctrl+C for halyard-cli: the first SIGINT (or SIGTERM, or SIGHUP when the
// terminal or the ssh session goes away) does what the dialog's Cancel does,
// it sets the cancel flag that every run polls, and the runs end through
// their own cancel path with the port closed. A second one ends the program
// at once with status 130.
#pragma once

#include <atomic>

namespace halyard::cli {

// Installs the handlers (once) and returns the flag they set.
const std::atomic<bool>& installInterruptHandler();

// Sets the same flag from the program itself (an output that can no longer
// be written); it does not count as the first of two signals.
void requestCancel();

// A closed pipe makes writes fail with EPIPE instead of killing the program
// unseen: for the runs whose output reports such a failure and ends them.
void ignoreBrokenPipes();

}  // namespace halyard::cli
