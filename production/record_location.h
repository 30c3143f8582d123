// Where the production record lives, as the operator names it: an SQLite
// file (a path; by default halyard-record.sqlite in the working folder) or a
// PostgreSQL database that the stations of a line share,
// postgresql://USER@HOST[:PORT]/DB. The password never appears here: the
// database client takes it from PGPASSWORD or ~/.pgpass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halyard {

inline constexpr const char* kDefaultRecordFile = "halyard-record.sqlite";
inline constexpr std::uint16_t kDefaultPostgresPort = 5432;

struct RecordLocation {
    enum class Kind { SqliteFile, PostgreSql };
    Kind kind = Kind::SqliteFile;
    std::string path;  // SqliteFile

    // PostgreSql
    std::string user;
    std::string host;
    std::uint16_t port = kDefaultPostgresPort;
    std::string database;

    // The path, or postgresql://USER@HOST:PORT/DB.
    std::string displayText() const;
};

// Why an open of the record failed, for the operator: the store's own words
// (they name the record), or plain ones when it gave none.
std::string recordOpenFailure(const RecordLocation& location, const std::string& storeError);

// Empty text names the default file. On failure `error` says what is wrong.
bool parseRecordLocation(std::string_view text, RecordLocation& location, std::string& error);

}  // namespace halyard
