// The live sessions and their heartbeat (record_session.h).
#include "record/record_session.h"

#include "production/utc_time.h"
#include "record/record_connection.h"
#include "record/wait_guard.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace halyard {

namespace {

// A positive whole number of milliseconds from the environment, else `otherwise`.
int fromEnvironment(const char* name, int otherwise)
{
    // Text that is unset, not a whole number, zero or negative gives `otherwise`: "250" reads as
    // 250, while "2s" and "0" both fall back.
    const QByteArray text = qgetenv(name);
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value > 0 ? value : otherwise;
}

// Both are read from the environment once, as the program starts, and are atomic because
// setSessionTiming may store them while another thread reads. A session copies the beat when it is
// made, so a later change leaves the running ones at their old pace.
std::atomic<int> g_beatMs{fromEnvironment("HALYARD_SESSION_BEAT_MS", kSessionBeatMs)};
std::atomic<int> g_silenceMs{fromEnvironment("HALYARD_SESSION_SILENCE_MS", kSessionSilenceMs)};

// One process's session on one record, with the thread that beats it.
SqlDialect dialectOf(const RecordLocation& location)
{
    return location.kind == RecordLocation::Kind::PostgreSql ? SqlDialect::Postgres : SqlDialect::Sqlite;
}

// Makes the session's row with its id when the record lacks it; on
// PostgreSQL the ids' sequence is moved past it, so that no later session
// is given the same.
bool insertSessionRow(QSqlDatabase& db, SqlDialect dialect, qlonglong id, const std::string& station,
                      const std::string& startedUtc, QSqlError& error)
{
    QSqlQuery query(db);
    // A row that is still there is left untouched and counts as success, so a rejoin may be
    // repeated. The beat is taken from the database's clock, not the station's, because the reader
    // measures silence against that same clock.
    query.prepare(QStringLiteral("INSERT INTO sessions (id, station, host, pid, started_utc, beat_ms)"
                                 " VALUES (?, ?, ?, ?, ?, %1) ON CONFLICT DO NOTHING")
                      .arg(databaseNowMs(dialect)));
    query.addBindValue(id);
    query.addBindValue(QString::fromStdString(station));
    query.addBindValue(QSysInfo::machineHostName());
    query.addBindValue(static_cast<qlonglong>(QCoreApplication::applicationPid()));
    query.addBindValue(QString::fromStdString(startedUtc));
    if (!query.exec()) {
        error = query.lastError();
        return false;
    }
    // An id given explicitly does not advance a PostgreSQL sequence, whereas SQLite's
    // AUTOINCREMENT takes note of it by itself. When no row was inserted there is nothing to move
    // past.
    if (query.numRowsAffected() == 1 && dialect == SqlDialect::Postgres) {
        QSqlQuery sequence(db);
        // The sequence only goes forward: with id 7 and a next value of 3 it is set to 7, and the
        // next session gets 8; with a next value of 12 it stays at 12. Asking for the next value
        // uses a number up, so ids may have gaps.
        sequence.prepare(QStringLiteral("SELECT setval(pg_get_serial_sequence('sessions', 'id'),"
                                        " GREATEST(?, nextval(pg_get_serial_sequence('sessions', 'id'))))"));
        sequence.addBindValue(id);
        if (!sequence.exec()) {
            error = sequence.lastError();
            return false;
        }
    }
    return true;
}

class Session {
public:
    Session(RecordLocation location, qlonglong id, int beatMs, std::string station, std::string startedUtc)
        : m_location(std::move(location)), m_id(id), m_beatMs(beatMs), m_station(std::move(station)),
          m_startedUtc(std::move(startedUtc))
    {
        // Started in the body, once every member is initialised, since beat() uses them from its
        // first line.
        m_thread = std::thread([this] { beat(); });
    }
    ~Session()
    {
        {
            // The flag is set under the mutex that the waiting thread tests it with; otherwise the
            // wake could fall between its test and its sleep, and the join would last a whole beat
            // longer. The join still waits for a database call under way and for the row's
            // removal.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    qlonglong id() const { return m_id; }
    // How many joins share this session, guarded by sessionsMutex() and not by m_mutex; the
    // session ends when it falls to zero.
    int users = 0;

    // The row again, with this session's id (through a store's connection).
    bool rejoin(QSqlDatabase& db, QSqlError& error) const
    {
        return insertSessionRow(db, dialectOf(m_location), m_id, m_station, m_startedUtc, error);
    }
    void abortWaits()
    {
        // Tells the thread, should it end now, to leave the row to fall silent instead of waiting
        // on the record again. The next beat that succeeds takes it back.
        m_abandoned = true;
        m_guard.abort();
    }

private:
    void connect(const QString& name, bool& connected)
    {
        // Called before every beat, so it does nothing while connected; an open that fails leaves
        // `connected` false and is tried again one beat later.
        if (connected || !recordStillThere())
            return;
        m_guard.clearAbort();
        connected = !openConnection(m_location, name, RecordAccess::ReadWrite).failed();
        if (connected) {
            const RecordLimits limits = recordLimits();
            m_guard.attach(connectionNamed(name), dialectOf(m_location) == SqlDialect::Postgres ? limits.watchdogMs() : 0,
                           limits.sqliteBusyMs);
        }
    }
    void disconnect(const QString& name, bool& connected)
    {
        m_guard.detach();
        closeConnection(name);
        connected = false;
    }

    void beat()
    {
        // The connection is opened, used and closed on this thread alone, as Qt requires of an SQL
        // connection.
        const QString name = newConnectionName();
        bool connected = false;
        const SqlDialect dialect = dialectOf(m_location);
        std::unique_lock lock(m_mutex);
        // A timeout returns false and beats; m_stop returns true and ends the loop. The first beat
        // comes one interval after the start, which is enough because joining wrote a fresh beat.
        // The mutex is free during the database work, so a stop can be set meanwhile and is seen
        // before the next sleep.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(m_beatMs), [this] { return m_stop; })) {
            lock.unlock();
            // A record that went away is looked for again at the next beat.
            connect(name, connected);
            bool lost = false;
            if (connected) {
                QSqlDatabase db = connectionNamed(name);
                bool beaten = false;
                int rows = 0;
                QSqlError error;
                {
                    // Preparing, running and freeing the statement are each a
                    // round trip to the server: all under the guard.
                    const WaitGuard::Wait wait(&m_guard);
                    QSqlQuery query(db);
                    beaten = wait.begun() &&
                             query.prepare(QStringLiteral("UPDATE sessions SET beat_ms = %1 WHERE id = ?")
                                               .arg(databaseNowMs(dialect)));
                    query.addBindValue(m_id);
                    beaten = beaten && query.exec();
                    // Error and row count are copied out here because the query is gone after this
                    // block, where both are still needed.
                    error = query.lastError();
                    rows = query.numRowsAffected();
                }
                // A row the record lost is made again.
                if (beaten && rows == 0) {
                    // The first wait ended with its block, so this insert is guarded by one of its
                    // own. It keeps the old id, which the boards' session_id still names: a
                    // started board reads live again.
                    const WaitGuard::Wait wait(&m_guard);
                    beaten = wait.begun() && rejoin(db, error);
                }
                // A failed beat gives up the connection only when the wait was ended or ran out,
                // the connection closed or the failure may pass; after other errors it is kept and
                // simply tried again.
                if (beaten)
                    m_abandoned = false;
                else
                    lost = m_guard.aborted() || m_guard.expired() || !db.isOpen() || failureMayPass(db, error);
                m_guard.clearExpired();
            }
            // The connection goes after its queries.
            if (lost)
                disconnect(name, connected);
            lock.lock();
        }
        lock.unlock();
        // The station ends: its rows still started read interrupted at once,
        // unless its waits were ended (the record did not answer).
        if (!m_abandoned)
            connect(name, connected);
        if (connected && !m_abandoned) {
            const WaitGuard::Wait wait(&m_guard);
            QSqlQuery query(connectionNamed(name));
            // The outcome is not looked at: a row that could not be deleted stops beating and
            // reads as silent after the threshold.
            if (wait.begun() && query.prepare(QStringLiteral("DELETE FROM sessions WHERE id = ?"))) {
                query.addBindValue(m_id);
                query.exec();
            }
        }
        disconnect(name, connected);
    }

    // An SQLite record is only ever opened where its file is: a file deleted
    // under the station is not made again, empty, by its heartbeat.
    bool recordStillThere() const
    {
        return m_location.kind == RecordLocation::Kind::PostgreSql ||
               std::filesystem::exists(std::filesystem::path(m_location.path));
    }

    RecordLocation m_location;
    qlonglong m_id;
    int m_beatMs;
    std::string m_station;
    std::string m_startedUtc;
    WaitGuard m_guard;
    // Atomic because it is set from the thread that aborts the waits and read by the heartbeat,
    // without m_mutex.
    std::atomic<bool> m_abandoned{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

std::mutex& sessionsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: a process that ends with a store still open leaves its
// session to fall silent rather than beat during the program's exit.
std::map<std::string, std::unique_ptr<Session>>& sessions()
{
    // One session per record key, touched only under sessionsMutex().
    static auto* all = new std::map<std::string, std::unique_ptr<Session>>;
    return *all;
}

}  // namespace

SessionTiming sessionTiming()
{
    return {g_beatMs.load(), g_silenceMs.load()};
}

void setSessionTiming(SessionTiming timing)
{
    g_beatMs = timing.beatMs;
    g_silenceMs = timing.silenceMs;
}

QString databaseNowMs(SqlDialect dialect)
{
    // clock_timestamp() moves on within a transaction, where now() would stay at its start and
    // write a beat already old. For SQLite, 2440587.5 is the Julian day of the Unix epoch and a
    // day has 86400000 ms, so day 2440588.5 gives 86400000.
    return dialect == SqlDialect::Postgres ? QStringLiteral("CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)")
                                           : QStringLiteral("CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)");
}

QString sessionsTable(SqlDialect dialect)
{
    // Neither form hands out the id of a deleted row again; a reused id would make the boards an
    // ended session left started read live under a stranger's beat.
    return QStringLiteral("CREATE TABLE sessions (%1, station TEXT NOT NULL, host TEXT NOT NULL, pid BIGINT NOT NULL,"
                          " started_utc TEXT NOT NULL, beat_ms BIGINT NOT NULL)")
        .arg(dialect == SqlDialect::Postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                             : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT"));
}

std::optional<qlonglong> joinRecordSession(const RecordLocation& location, const std::string& key, QSqlDatabase& db,
                                           const std::string& station, RecordError& error)
{
    // Held across the insert, so that two stores opening one record at the same time share a row
    // instead of making two. A later joiner gets the first one's id, and its own `station` is not
    // used.
    std::lock_guard lock(sessionsMutex());
    auto& all = sessions();
    if (const auto found = all.find(key); found != all.end()) {
        ++found->second->users;
        return found->second->id();
    }
    const SqlDialect dialect = dialectOf(location);
    // Kept by the session too, so that a row made again carries the original start.
    const std::string startedUtc = utcText(utcNowMs());
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO sessions (station, host, pid, started_utc, beat_ms)"
                                 " VALUES (?, ?, ?, ?, %1) RETURNING id")
                      .arg(databaseNowMs(dialect)));
    query.addBindValue(QString::fromStdString(station));
    query.addBindValue(QSysInfo::machineHostName());
    query.addBindValue(static_cast<qlonglong>(QCoreApplication::applicationPid()));
    query.addBindValue(QString::fromStdString(startedUtc));
    if (!query.exec() || !query.next()) {
        const QSqlError failed = query.lastError();
        error = RecordError{failureMayPass(db, failed) ? RecordError::Kind::Unavailable : RecordError::Kind::Write,
                            location.displayText(), databaseWords(failed)};
        return std::nullopt;
    }
    const qlonglong id = query.value(0).toLongLong();
    // Frees the statement before the heartbeat starts on a connection of its own; an unfinished
    // one could keep the record locked on SQLite.
    query.finish();
    auto session = std::make_unique<Session>(location, id, g_beatMs.load(), station, startedUtc);
    session->users = 1;
    all.emplace(key, std::move(session));
    return id;
}

void leaveRecordSession(const std::string& key)
{
    std::unique_ptr<Session> ending;
    {
        std::lock_guard lock(sessionsMutex());
        auto& all = sessions();
        const auto found = all.find(key);
        // With two users the first leave only counts down to one; the second goes on to end the
        // session. A key without a session is ignored.
        if (found == all.end() || --found->second->users > 0)
            return;
        // Taken out of the map under the lock, so that a join arriving now starts a new session
        // with a new id rather than sharing one about to end.
        ending = std::move(found->second);
        all.erase(found);
    }
    // Its thread deletes the row and ends, outside the lock.
}

RecordError rejoinRecordSession(const std::string& key, QSqlDatabase& db)
{
    std::lock_guard lock(sessionsMutex());
    const auto found = sessions().find(key);
    // No session under the key means nothing to make again, which is reported as no error.
    if (found == sessions().end())
        return {};
    QSqlError error;
    if (found->second->rejoin(db, error))
        return {};
    return RecordError{failureMayPass(db, error) ? RecordError::Kind::Unavailable : RecordError::Kind::Write, key,
                       databaseWords(error)};
}

void abortRecordSessionWaits()
{
    // The lock keeps each session from being taken out and destroyed while its waits are being
    // ended.
    std::lock_guard lock(sessionsMutex());
    for (auto& [key, session] : sessions())
        session->abortWaits();
}

}  // namespace halyard
