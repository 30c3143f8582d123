// Opening the record for reading (record_reading.h).
#include "cli/record_reading.h"

#include <cstdio>
#include <filesystem>

namespace halyard::cli {

bool openForReading(SqlRecordReader& reader)
{
    const RecordLocation& location = reader.location();
    std::error_code error;
    // With the error_code overload nothing is thrown, and a path that cannot be examined counts as
    // missing too. Other kinds of record have no file to look for here and go straight to open().
    if (location.kind == RecordLocation::Kind::SqliteFile && !std::filesystem::exists(location.path, error)) {
        std::fprintf(stderr, "halyard-cli: no production record at %s\n", location.path.c_str());
        return false;
    }
    if (reader.open())
        return true;
    reportReadFailure(reader);
    return false;
}

void reportReadFailure(const SqlRecordReader& reader)
{
    std::fprintf(stderr, "halyard-cli: %s\n", recordOpenFailure(reader.location(), reader.lastError()).c_str());
}

}  // namespace halyard::cli
