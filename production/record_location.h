// Where the production record lives, as the operator names it: an SQLite
// file (a path; by default the user's own record, the same whichever folder
// a station starts in) or a PostgreSQL database that the stations of a line
// share, postgresql://USER@HOST[:PORT]/DB. The password never appears here:
// the database client takes it from PGPASSWORD or ~/.pgpass.
#pragma once

#include "production/record_error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halyard {

// The user's record, below the user's data folder.
inline constexpr const char* kDefaultRecordFolder = "halyard";
inline constexpr const char* kDefaultRecordName = "record.sqlite";
// Where the record is when the user has no home folder either.
inline constexpr const char* kFallbackRecordFile = "halyard-record.sqlite";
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

// Why an open of the record failed, for the operator, from the store's typed
// error (which names the record), or plain words when it gave none.
std::string recordOpenFailure(const RecordLocation& location, const RecordError& error);

// The user's default record: $XDG_DATA_HOME/halyard/record.sqlite, where
// XDG_DATA_HOME is an absolute path; otherwise
// $HOME/.local/share/halyard/record.sqlite; without a home folder
// kFallbackRecordFile in the working folder. The variables' values are
// passed in (null or empty: not set).
std::string defaultRecordPath(const char* xdgDataHome, const char* home);
// The same from this process's environment.
std::string defaultRecordPath();

// Empty text names the default record. On failure `error` says what is wrong.
bool parseRecordLocation(std::string_view text, RecordLocation& location, std::string& error);

// Makes the folder of the user's default record (owner only) when it is not
// there, so that the record can be created in it; a record the operator
// names is left to its own folder. False, with the reason in `error`, when
// the folder cannot be made.
bool prepareRecordFolder(const RecordLocation& location, std::string& error);

}  // namespace halyard
