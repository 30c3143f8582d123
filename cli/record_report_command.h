// `halyard-cli record summary` and `record report`: what a line manager reads
// of the production record, for a time window and a station, counted in the
// database (the record's tallies), never by loading its rows.
#pragma once

#include "cli/options.h"

namespace halyard::cli {

// The yield per station and fixture as a text table on standard output.
int runRecordSummary(const CliOptions& options);
// The report as one self-contained HTML file, or as text.
int runRecordReport(const CliOptions& options);

// The HTML report draws its charts with widgets and so makes the
// application they need itself: main makes none for it.
inline bool reportMakesItsApplication(const CliOptions& options)
{
    return options.recordAction == RecordAction::Report && options.reportFormat == ReportFormat::Html;
}

}  // namespace halyard::cli
