// `halyard-cli record export|summary`: the production record as CSV or JSON
// Lines on standard output (every board, oldest first), or the yield per
// station and fixture.
#pragma once

#include "cli/options.h"

namespace halyard::cli {

int runRecord(const CliOptions& options);

}  // namespace halyard::cli
