// Where the production record lives, as the operator names it: an SQLite
// file (a path; by default the user's own record, the same whichever folder
// a station starts in) or a PostgreSQL database that the stations of a line
// share, named by a libpq connection URI,
// postgresql://[USER[:PASSWORD]@][HOST][:PORT][,HOST[:PORT]...][/DB][?KEY=VALUE&...].
// Several hosts (also as ?host=a,b&port=1,2) are tried in turn, as libpq
// does: a primary and its standby, whichever is the primary now. A
// password given in it is kept for the connection only: displayText() and
// every message leave it out. Without one, libpq takes it from PGPASSWORD,
// the password file (PGPASSFILE, ~/.pgpass) or the service file.
#pragma once

#include "production/record_error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halyard {

// The user's record, below the user's data folder.
inline constexpr const char* kDefaultRecordFolder = "halyard";
inline constexpr const char* kDefaultRecordName = "record.sqlite";
// Where the record is when the user has no home folder either.
inline constexpr const char* kFallbackRecordFile = "halyard-record.sqlite";
inline constexpr std::uint16_t kDefaultPostgresPort = 5432;

// One server of a PostgreSQL record: an empty host is libpq's default
// (PGHOST, else the local socket), port 0 libpq's default (PGPORT, else 5432).
struct RecordHost {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const RecordHost&) const = default;
};

struct RecordLocation {
    enum class Kind { SqliteFile, PostgreSql };
    Kind kind = Kind::SqliteFile;
    std::string path;  // SqliteFile

    // PostgreSql, each part percent-decoded; an empty part (and port 0) is
    // not given, and libpq takes its own default (PGHOST, PGPORT, the
    // service, the login name...). A host starting with "/" is the folder of
    // the server's Unix socket.
    std::string user;
    std::string password;  // for the connection only: never shown
    // The servers, in the order libpq tries them; none given: libpq's default.
    std::vector<RecordHost> hosts;
    std::string database;
    // The other libpq parameters given (service, sslmode, connect_timeout,
    // target_session_attrs, application_name, passfile, ...), in the order
    // they first came, the last value of a key kept.
    std::vector<std::pair<std::string, std::string>> parameters;

    // The value of that parameter, empty when it was not given.
    std::string parameter(std::string_view key) const;
    // The path, or the URI without its password (postgresql://line@db:5432/line,
    // postgresql://line@db1:5432,db2:5432/line, postgresql:///line?host=/run/postgresql,
    // postgresql:///?service=line3); it reads back as the same location.
    std::string displayText() const;
};

// Why an open of the record failed, for the operator, from the store's typed
// error (which names the record), or plain words when it gave none: "cannot
// open the record X: ..." also for a record that did not answer.
std::string recordOpenFailure(const RecordLocation& location, const RecordError& error);

// The user's default record: $XDG_DATA_HOME/halyard/record.sqlite, where
// XDG_DATA_HOME is an absolute path; otherwise
// $HOME/.local/share/halyard/record.sqlite; without a home folder
// kFallbackRecordFile in the working folder. The variables' values are
// passed in (null or empty: not set).
std::string defaultRecordPath(const char* xdgDataHome, const char* home);
// The same from this process's environment.
std::string defaultRecordPath();

// The libpq parameters a record URI may carry in its query, besides host,
// port, dbname, user and password.
const std::vector<std::string_view>& recordUriParameters();

// Empty text names the default record. On failure `error` says what is
// wrong; it never holds the password, whatever form it was given in.
bool parseRecordLocation(std::string_view text, RecordLocation& location, std::string& error);

// The text as the operator typed it with every part that could be a
// password shown as "***" (the user's password in USER:PASSWORD@, any
// ...password= key), for a field that shows the record once it is left.
std::string maskedRecordText(std::string_view text);

// Makes the folder of the user's default record (owner only) when it is not
// there, so that the record can be created in it; a record the operator
// names is left to its own folder. False, with the reason in `error`, when
// the folder cannot be made.
bool prepareRecordFolder(const RecordLocation& location, std::string& error);

}  // namespace halyard
