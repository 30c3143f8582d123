// One Qt SQL connection to the production record, made and named once for
// the store, the reader and the session's heartbeat alike: an SQLite file
// (WAL, a busy time-out, or read-only) or a PostgreSQL database (every part
// and parameter of its URI handed to libpq, the password too, every host of
// it, a connect time-out, TCP keepalives and a user time-out unless the URI
// gives them, quiet notices, or read-only transactions).
//
// Time limits. A read-write session (a station's) has the statement and
// lock limits of recordLimits(): a board's statements take milliseconds, so
// a statement that waits seconds waits for something that may not come (a
// lock another session holds, a server that stopped answering), and the
// station should say so rather than stand still. A read-only session (the
// reader: exports, reports) has none: it may read ten million rows.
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

// A read-write session's limits on PostgreSQL. Why these: five seconds is a
// thousand times what a board's statement takes on a healthy line, short
// enough that a fixture says it waits for the record before the operator
// wonders, and long enough for a server that is busy for a moment (another
// station's reservation holds its space's lock for milliseconds). A lock is
// waited for a little less than a statement, so that a lock held too long is
// named as such; a session idle in the middle of a transaction for longer
// than a board ever is holds its locks for a station that is gone, and the
// server ends it. The watchdog (wait_guard.h) ends a statement whose answer
// has not come `graceMs` after the server's own limit should have ended it.
inline constexpr int kRecordStatementLimitMs = 5000;
inline constexpr int kRecordLockLimitMs = 4000;
inline constexpr int kRecordIdleInTransactionMs = 10000;
inline constexpr int kRecordWatchdogGraceMs = 2000;

struct RecordLimits {
    int statementMs = kRecordStatementLimitMs;
    int lockMs = kRecordLockLimitMs;
    int idleInTransactionMs = kRecordIdleInTransactionMs;
    int graceMs = kRecordWatchdogGraceMs;
    int sqliteBusyMs = kSqliteBusyTimeoutMs;
    // How long a statement may wait before the watchdog ends it.
    int watchdogMs() const { return statementMs + graceMs; }
};
// The process's limits: HALYARD_RECORD_STATEMENT_MS and
// HALYARD_RECORD_LOCK_MS when set (a line whose server answers slowly may
// wait longer), else the constants above; tests set shorter ones. A
// connection keeps the limits it was opened with.
RecordLimits recordLimits();
void setRecordLimits(const RecordLimits& limits);

// TCP keepalives and the user time-out handed to libpq unless the URI gives
// them: an idle connection whose server is gone is noticed within
// idle + interval * count seconds, and one whose sent bytes stay
// unacknowledged within the user time-out.
inline constexpr int kPostgresKeepalivesIdleS = 5;
inline constexpr int kPostgresKeepalivesIntervalS = 2;
inline constexpr int kPostgresKeepalivesCount = 3;
inline constexpr int kPostgresTcpUserTimeoutMs = 10000;

enum class RecordAccess { ReadWrite, ReadOnly };

// A name for a new connection, unique in the process.
QString newConnectionName();

// Adds the connection `name` and opens it. ReadOnly never writes: an SQLite
// file is opened read-only (and, when its folder lets nobody make the WAL's
// shared memory, as an immutable file), a PostgreSQL session is made
// read-only. ReadWrite on a URI with several hosts asks libpq for the
// primary (target_session_attrs=read-write) unless the URI says otherwise.
// A file that is not there is not made (kind Open). On failure the
// connection is removed again and the error says why: kind Unavailable when
// the server did not answer, refused connections for now, or none of the
// hosts was a primary (failures that may pass), Open when it answered and
// refused this connection (a password, a database, a service).
RecordError openConnection(const RecordLocation& location, const QString& name, RecordAccess access);
// The connection (invalid when there is none by that name).
QSqlDatabase connectionNamed(const QString& name);
// Closes and removes it; nothing when there is none.
void closeConnection(const QString& name);

// The database's own words on one line (PostgreSQL's come on several), else
// the driver's.
std::string databaseWords(const QSqlError& error);

// Whether a failed statement's error may pass by itself: the connection is
// lost or was closed, the statement was cancelled by its time limit or a
// lock not granted in time (SQLSTATE 57014, 55P03), a connection exception
// (08xxx), the server shutting down, crashed or starting (57P01-57P03),
// this session ended for idling in a transaction (25P03), a write in a
// read-only session (25006: a server that is a standby now); on SQLite a
// database or table that is locked (SQLITE_BUSY, SQLITE_LOCKED) after the
// busy time-out. Decided by the codes and the connection's state, never by
// the words.
bool failureMayPass(const QSqlDatabase& db, const QSqlError& error);

// The libpq connection's facts, when `db` is an open PostgreSQL connection:
// its socket (else -1), whether it is lost, its server process's id (else 0).
int connectionSocket(const QSqlDatabase& db);
bool connectionLost(const QSqlDatabase& db);
int serverProcessId(const QSqlDatabase& db);
// The SQLite connection's handle (sqlite3*), else null.
void* sqliteHandle(const QSqlDatabase& db);

}  // namespace halyard
