// `halyard-cli record export|summary|check`: the production record as CSV or
// JSON Lines on standard output (every board, oldest first), the yield per
// station and fixture, or the identity values that more than one board holds
// in a space (exit 1 when there are any).
#pragma once

#include "cli/options.h"

namespace halyard::cli {

int runRecord(const CliOptions& options);

}  // namespace halyard::cli
