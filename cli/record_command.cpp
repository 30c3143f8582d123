#include "cli/record_command.h"

#include "cli/outcome.h"
#include "production/record_export.h"
#include "record/sql_record_store.h"

#include <cstdio>
#include <filesystem>

namespace halyard::cli {

namespace {

// What the record says, or nothing (the store's error set) when it cannot be read.
std::optional<std::string> recordText(const CliOptions& options, SqlRecordStore& store, bool& found)
{
    found = false;
    if (options.recordAction == RecordAction::Check) {
        const auto duplicates = store.duplicateIdentities();
        if (!duplicates)
            return std::nullopt;
        found = !duplicates->empty();
        return found ? identityDuplicatesTable(*duplicates) : "no identity is held by more than one board\n";
    }
    const auto records = store.records();
    if (!records)
        return std::nullopt;
    if (options.recordAction == RecordAction::Summary)
        return recordSummary(*records);
    if (options.recordFormat == RecordFormat::Jsonl)
        return recordsJsonl(*records);
    return recordsCsv(*records);
}

}  // namespace

int runRecord(const CliOptions& options)
{
    const RecordLocation& location = options.record;
    // Reading never makes a record: a file that is not there is a mistake
    // in the path, not an empty record.
    std::error_code error;
    if (location.kind == RecordLocation::Kind::SqliteFile && !std::filesystem::exists(location.path, error)) {
        std::fprintf(stderr, "halyard-cli: no production record at %s\n", location.path.c_str());
        return kExitFailed;
    }
    SqlRecordStore store(location);
    std::optional<std::string> text;
    bool duplicates = false;
    if (store.open())
        text = recordText(options, store, duplicates);
    if (!text) {
        std::fprintf(stderr, "halyard-cli: %s\n", recordOpenFailure(location, store.lastError()).c_str());
        return kExitFailed;
    }
    std::fwrite(text->data(), 1, text->size(), stdout);
    if (std::fflush(stdout) != 0)
        return kExitFailed;
    return duplicates ? kExitFailed : kExitOk;
}

}  // namespace halyard::cli
