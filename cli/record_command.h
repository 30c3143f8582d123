// `halyard-cli record ACTION`: the production record read, or added to.
//   export   every board the filter takes, oldest first, as CSV or JSON Lines
//            (record_export_command.h)
//   summary  the yield per station and fixture; report: a line manager's
//            report (record_report_command.h)
//   find     every row an identity value appears in (exit 1: nowhere;
//            record_find_command.h)
//   import   the boards of an export added, their identities taken
//            (record_import_command.h)
//   check    the identity values that more than one board holds in a space
//            (exit 1 when there are any)
// Every action but import opens the record read-only (check brings a record
// of the first version, whose values have no space yet, up to this one).
#pragma once

#include "cli/options.h"

namespace halyard::cli {

int runRecord(const CliOptions& options);

}  // namespace halyard::cli
