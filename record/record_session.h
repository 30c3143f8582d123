// A station's live session in the production record: one row of the table
// sessions per process and record, made when the process starts its first
// board there, beaten (beat_ms, the database's own clock) every
// kSessionBeatMs by a thread with a connection of its own, and deleted when
// the process's last store on that record closes. A board row names the
// session that started it; a `started` row reads as under way while its
// session beats, and as interrupted once the session is gone or has been
// silent for kSessionSilenceMs.
//
// Why ten seconds: five beats may be missed before a station counts as
// gone, which covers a beat that waits for another station's write (an
// SQLite write waits up to its busy time-out, most waits are milliseconds)
// or a server that answers slowly for a moment; a station that was killed
// shows its board interrupted within ten seconds, which is sooner than an
// operator walks to it.
//
// The heartbeat's statements have the store's limits (record_connection.h,
// wait_guard.h): a beat that gets no answer ends, its connection is made
// anew for the next beat, and a row the record lacks (a server that took
// over without the last commits) is made again with the session's id.
#pragma once

#include "production/record_error.h"
#include "production/record_location.h"
#include "record/record_schema.h"

#include <QString>

#include <optional>
#include <string>

class QSqlDatabase;

namespace halyard {

inline constexpr int kSessionBeatMs = 2000;
inline constexpr int kSessionSilenceMs = 10000;

struct SessionTiming {
    int beatMs = kSessionBeatMs;
    int silenceMs = kSessionSilenceMs;
};
// The process's timing: HALYARD_SESSION_BEAT_MS and
// HALYARD_SESSION_SILENCE_MS when set (a line whose server answers slowly
// may wait longer; tests wait less), else the constants above. A session
// made before a change keeps its beat.
SessionTiming sessionTiming();
void setSessionTiming(SessionTiming timing);

// SQL of the database's clock, milliseconds since 1970 UTC.
QString databaseNowMs(SqlDialect dialect);
// The table sessions, new.
QString sessionsTable(SqlDialect dialect);

// The process's session on the record `key` names (the file's canonical
// path or the server's address): joined by a store for its first board
// (the row made through `db`, the store's connection, when it is the
// process's first), left by it when it closes. Nothing, with `error` set,
// when the row cannot be made.
std::optional<qlonglong> joinRecordSession(const RecordLocation& location, const std::string& key, QSqlDatabase& db,
                                           const std::string& station, RecordError& error);
void leaveRecordSession(const std::string& key);

// A store's connection was made anew: the process's session on the record
// `key` names gets its row again, with its id, when the record lacks it
// (through `db`). Kind Unavailable when the record does not answer.
RecordError rejoinRecordSession(const std::string& key, QSqlDatabase& db);

// Thread-safe: every session's beat under way ends now, and a session that
// ends before it beats again leaves its row to fall silent instead of
// waiting to delete it (the operator's Ctrl-C, the record away).
void abortRecordSessionWaits();

}  // namespace halyard
