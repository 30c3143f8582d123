// `halyard-cli record export`: the boards the filter takes, oldest first, as
// CSV (the header first) or JSON Lines on standard output, each line written
// as the reader's page brings it, so that memory stays bounded whatever the
// record holds. Output that cannot be written (a full disk, a reader that
// went away) ends it with exit 1, never as a success.
#pragma once

#include "cli/options.h"

namespace halyard::cli {

int runRecordExport(const CliOptions& options);

}  // namespace halyard::cli
