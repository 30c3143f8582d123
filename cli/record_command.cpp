// The record's actions, each from its own file, and check (record_command.h).
#include "cli/record_command.h"

#include "cli/outcome.h"
#include "cli/record_export_command.h"
#include "cli/record_find_command.h"
#include "cli/record_import_command.h"
#include "cli/record_reading.h"
#include "cli/record_report_command.h"
#include "production/record_export.h"
#include "record/record_reader.h"

#include <cstdio>

namespace halyard::cli {

namespace {

// The values given twice, read-only (a record of any version).
std::optional<std::vector<IdentityDuplicate>> duplicatesOf(const RecordLocation& location)
{
    SqlRecordReader reader(location);
    if (!openForReading(reader))
        return std::nullopt;
    auto duplicates = reader.duplicateIdentities();
    if (!duplicates)
        reportReadFailure(reader);
    return duplicates;
}

// An empty optional means the read failed and standard error already says why; an empty list means
// the read worked and found no duplicates. The two must stay apart, or a failed read would print
// the line that says there are none.
int runRecordCheck(const CliOptions& options)
{
    const auto duplicates = duplicatesOf(options.record);
    if (!duplicates)
        return kExitFailed;
    const std::string text =
        duplicates->empty() ? "no identity is held by more than one board\n" : identityDuplicatesTable(*duplicates);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0)
        return kExitFailed;
    // Duplicates give the same exit status as a failed read, although their table was printed: two
    // values held twice print it, then return kExitFailed.
    return duplicates->empty() ? kExitOk : kExitFailed;
}

}  // namespace

int runRecord(const CliOptions& options)
{
    switch (options.recordAction) {
    case RecordAction::Export:
        return runRecordExport(options);
    case RecordAction::Summary:
        return runRecordSummary(options);
    case RecordAction::Report:
        return runRecordReport(options);
    case RecordAction::Find:
        return runRecordFind(options);
    case RecordAction::Import:
        return runRecordImport(options);
    // Check leaves by its break, so every path ends in a return. With no default label, a compiler
    // that warns about switches can name an action without a case.
    case RecordAction::Check:
        break;
    }
    return runRecordCheck(options);
}

}  // namespace halyard::cli
