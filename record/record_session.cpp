// The live sessions and their heartbeat (record_session.h).
#include "record/record_session.h"

#include "production/utc_time.h"
#include "record/record_connection.h"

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
    const QByteArray text = qgetenv(name);
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value > 0 ? value : otherwise;
}

std::atomic<int> g_beatMs{fromEnvironment("HALYARD_SESSION_BEAT_MS", kSessionBeatMs)};
std::atomic<int> g_silenceMs{fromEnvironment("HALYARD_SESSION_SILENCE_MS", kSessionSilenceMs)};

// One process's session on one record, with the thread that beats it.
class Session {
public:
    Session(RecordLocation location, qlonglong id, int beatMs)
        : m_location(std::move(location)), m_id(id), m_beatMs(beatMs)
    {
        m_thread = std::thread([this] { beat(); });
    }
    ~Session()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    qlonglong id() const { return m_id; }
    int users = 0;

private:
    void beat()
    {
        const QString name = newConnectionName();
        bool connected = false;
        const SqlDialect dialect =
            m_location.kind == RecordLocation::Kind::PostgreSql ? SqlDialect::Postgres : SqlDialect::Sqlite;
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(m_beatMs), [this] { return m_stop; })) {
            lock.unlock();
            // A record that went away is looked for again at the next beat.
            if (!connected && recordStillThere())
                connected = !openConnection(m_location, name, RecordAccess::ReadWrite).failed();
            if (connected) {
                QSqlDatabase db = connectionNamed(name);
                QSqlQuery query(db);
                query.prepare(QStringLiteral("UPDATE sessions SET beat_ms = %1 WHERE id = ?").arg(databaseNowMs(dialect)));
                query.addBindValue(m_id);
                if (!query.exec() && !db.isOpen()) {
                    closeConnection(name);
                    connected = false;
                }
            }
            lock.lock();
        }
        lock.unlock();
        // The station ends: its rows still started read interrupted at once.
        if (!connected && recordStillThere())
            connected = !openConnection(m_location, name, RecordAccess::ReadWrite).failed();
        if (connected) {
            QSqlQuery query(connectionNamed(name));
            query.prepare(QStringLiteral("DELETE FROM sessions WHERE id = ?"));
            query.addBindValue(m_id);
            query.exec();
        }
        closeConnection(name);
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
    return dialect == SqlDialect::Postgres ? QStringLiteral("CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)")
                                           : QStringLiteral("CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)");
}

QString sessionsTable(SqlDialect dialect)
{
    return QStringLiteral("CREATE TABLE sessions (%1, station TEXT NOT NULL, host TEXT NOT NULL, pid BIGINT NOT NULL,"
                          " started_utc TEXT NOT NULL, beat_ms BIGINT NOT NULL)")
        .arg(dialect == SqlDialect::Postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                             : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT"));
}

std::optional<qlonglong> joinRecordSession(const RecordLocation& location, const std::string& key, QSqlDatabase& db,
                                           const std::string& station, RecordError& error)
{
    std::lock_guard lock(sessionsMutex());
    auto& all = sessions();
    if (const auto found = all.find(key); found != all.end()) {
        ++found->second->users;
        return found->second->id();
    }
    const SqlDialect dialect =
        location.kind == RecordLocation::Kind::PostgreSql ? SqlDialect::Postgres : SqlDialect::Sqlite;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO sessions (station, host, pid, started_utc, beat_ms)"
                                 " VALUES (?, ?, ?, ?, %1) RETURNING id")
                      .arg(databaseNowMs(dialect)));
    query.addBindValue(QString::fromStdString(station));
    query.addBindValue(QSysInfo::machineHostName());
    query.addBindValue(static_cast<qlonglong>(QCoreApplication::applicationPid()));
    query.addBindValue(QString::fromStdString(utcText(utcNowMs())));
    if (!query.exec() || !query.next()) {
        error = RecordError{RecordError::Kind::Write, location.displayText(), databaseWords(query.lastError())};
        return std::nullopt;
    }
    const qlonglong id = query.value(0).toLongLong();
    query.finish();
    auto session = std::make_unique<Session>(location, id, g_beatMs.load());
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
        if (found == all.end() || --found->second->users > 0)
            return;
        ending = std::move(found->second);
        all.erase(found);
    }
    // Its thread deletes the row and ends, outside the lock.
}

}  // namespace halyard
