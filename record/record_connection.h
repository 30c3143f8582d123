// One Qt SQL connection to the production record, made and named once for
// the store, the reader and the session's heartbeat alike: an SQLite file
// (WAL, a busy time-out, or read-only) or a PostgreSQL database (every part
// and parameter of its URI handed to libpq, the password too, a connect
// time-out unless the URI gives one, quiet notices, or read-only
// transactions).
//
// Qt's registry of named connections is thread-safe behind a
// QReadWriteLock whose slow path ThreadSanitizer cannot follow (it locks in
// Qt's own code and unlocks by a tail call outside it); every call to the
// registry here goes through one mutex, so that Qt's lock never waits.
#pragma once

#include "production/record_error.h"
#include "production/record_location.h"

#include <QSqlDatabase>
#include <QString>

#include <string>

class QSqlError;

namespace halyard {

// How long an SQLite write waits for another process's write to end.
inline constexpr int kSqliteBusyTimeoutMs = 10000;
// How long connecting to the PostgreSQL server may take, in seconds.
inline constexpr int kPostgresConnectTimeoutS = 5;

enum class RecordAccess { ReadWrite, ReadOnly };

// A name for a new connection, unique in the process.
QString newConnectionName();

// Adds the connection `name` and opens it. ReadOnly never writes: an SQLite
// file is opened read-only (and, when its folder lets nobody make the WAL's
// shared memory, as an immutable file), a PostgreSQL session is made
// read-only. A file that is not there is not made (kind Open). On failure
// the connection is removed again and the error says why.
RecordError openConnection(const RecordLocation& location, const QString& name, RecordAccess access);
// The connection (invalid when there is none by that name).
QSqlDatabase connectionNamed(const QString& name);
// Closes and removes it; nothing when there is none.
void closeConnection(const QString& name);

// The database's own words on one line (PostgreSQL's come on several), else
// the driver's.
std::string databaseWords(const QSqlError& error);

}  // namespace halyard
