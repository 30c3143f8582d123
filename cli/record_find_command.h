// `halyard-cli record find VALUE`: every board row an identity value appears
// in, and a space that holds it with no board row, as a table on standard
// output (record_find.h); exit 1 when the value appears nowhere.
#pragma once

#include "cli/options.h"

namespace halyard::cli {

int runRecordFind(const CliOptions& options);

}  // namespace halyard::cli
