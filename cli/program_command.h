// `halyard-cli program`: one run per --port, all at once, each on its own
// thread; the exit status is 0 when every port succeeded, otherwise the first
// non-zero status in the order the ports were given.
#pragma once

#include "cli/options.h"

#include <atomic>

namespace halyard::cli {

int runProgram(const CliOptions& options, const std::atomic<bool>& cancelRequested);

}  // namespace halyard::cli
