/*
 * Prints a production record to standard output, as a summary or as exported rows, and returns the
 * exit status. The whole text is built in memory before any of it is written, and errors go to
 * standard error, so redirected output holds record text only.
 */
#include "cli/record_command.h"

#include "cli/outcome.h"
#include "production/record_export.h"
#include "record/sql_record_store.h"

#include <cstdio>
#include <filesystem>

namespace halyard::cli {

int runRecord(const CliOptions& options)
{
    const RecordLocation& location = options.record;
    // Reading never makes a record: a file that is not there is a mistake
    // in the path, not an empty record.
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    if (location.kind == RecordLocation::Kind::SqliteFile && !std::filesystem::exists(location.path, error)) {
        std::fprintf(stderr, "halyard-cli: no production record at %s\n", location.path.c_str());
        return kExitFailed;
    }
    SqlRecordStore store(location);
    std::optional<std::vector<BoardRecord>> records;
    if (store.open())
        records = store.records();
    // Empty after a failed open as well as a failed read, so both end here with the store's error
    // text.
    if (!records) {
        std::fprintf(stderr, "halyard-cli: %s\n", recordOpenFailure(location, store.errorString()).c_str());
        return kExitFailed;
    }
    std::string text;
    if (options.recordAction == RecordAction::Summary)
        text = recordSummary(*records);
    else if (options.recordFormat == RecordFormat::Jsonl)
        text = recordsJsonl(*records);
    else
        text = recordsCsv(*records);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace halyard::cli
