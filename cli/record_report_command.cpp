// The record's summary and report (record_report_command.h).
#include "cli/record_report_command.h"

#include "cli/outcome.h"

#include <cstdio>

namespace halyard::cli {

int runRecordSummary(const CliOptions&)
{
    std::fprintf(stderr, "halyard-cli: record summary is not built yet\n");
    return kExitFailed;
}

int runRecordReport(const CliOptions&)
{
    std::fprintf(stderr, "halyard-cli: record report is not built yet\n");
    return kExitFailed;
}

}  // namespace halyard::cli
