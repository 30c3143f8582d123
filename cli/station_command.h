// `halyard-cli station`: one fixture per --port, each on its own thread,
// board after board until --boards N boards in all, Ctrl-C, an identity pool
// that runs out or a record that cannot be written; then a summary.
#pragma once

#include "cli/options.h"

#include <atomic>

namespace halyard::cli {

int runStation(const CliOptions& options, const std::atomic<bool>& cancelRequested);

}  // namespace halyard::cli
