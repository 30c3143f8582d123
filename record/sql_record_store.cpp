// The production record on Qt SQL, for SQLite and PostgreSQL alike: the same
// tables and statements, apart from the row id's type and how a write
// transaction begins. The schema comes from record_schema.cpp, the board's
// columns from the column table (record/board_table.h).
#include "record/sql_record_store.h"

#include "record/board_table.h"
#include "record/record_schema.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace halyard {

namespace {

using Kind = RecordError::Kind;

// SQLite's "database is locked" (SQLITE_BUSY) or a locked table (SQLITE_LOCKED).
bool isBusy(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6");
}

// How often a reservation looks again after another station took the value
// it found; each time the other station has committed, so a few suffice.
constexpr int kReserveAttempts = 64;

const char* const kReserved = "reserved";

// The boards that this process has started and not yet finished, per record.
class LiveBoards {
public:
    void add(const std::string& record, std::int64_t id)
    {
        std::lock_guard lock(m_mutex);
        m_ids[record].insert(id);
    }
    void remove(const std::string& record, std::int64_t id)
    {
        std::lock_guard lock(m_mutex);
        m_ids[record].erase(id);
    }
    std::set<std::int64_t> of(const std::string& record)
    {
        std::lock_guard lock(m_mutex);
        return m_ids[record];
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::set<std::int64_t>> m_ids;
};

LiveBoards& liveBoards()
{
    static LiveBoards boards;
    return boards;
}

// Qt's registry of named connections (addDatabase, database, removeDatabase)
// is thread-safe behind a QReadWriteLock. When calls of two threads meet
// there, that lock takes its slow path, a mutex that Qt locks inside its own
// (uninstrumented) code and unlocks by a tail call that returns outside it:
// ThreadSanitizer then sees the unlock without the lock and reports it. The
// stores of a process go to the registry one at a time, so Qt's lock never
// waits; the calls are short (a driver is loaded, a handle looked up), and
// opening the connection itself is done outside.
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString nextConnectionName()
{
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("halyard-record-%1").arg(++counter);
}

// The space a definition gives its values in.
QString spaceOf(const IdentityPool& pool)
{
    return QString::fromStdString(pool.space.empty() ? std::string(kDefaultIdentitySpace) : pool.space);
}

qlonglong keyOf(std::uint64_t value)
{
    return static_cast<qlonglong>(identityKey(value));
}

}  // namespace

SqlRecordStore::SqlRecordStore(RecordLocation location)
    : m_location(std::move(location))
{
}

SqlRecordStore::~SqlRecordStore()
{
    close();
}

QSqlDatabase SqlRecordStore::database() const
{
    std::lock_guard lock(registryMutex());
    return QSqlDatabase::database(m_connectionName, false);
}

bool SqlRecordStore::fail(Kind kind, std::string detail)
{
    m_error = RecordError{kind, m_location.displayText(), std::move(detail), {}, {}};
    return false;
}

bool SqlRecordStore::fail(Kind kind, const QSqlError& error)
{
    return fail(kind, databaseWords(error));
}

bool SqlRecordStore::failIdentity(Kind kind, const IdentityPool& pool, std::string value, std::string detail)
{
    m_error = RecordError{kind, m_location.displayText(), std::move(detail), pool.key(), std::move(value)};
    return false;
}

bool SqlRecordStore::exec(QSqlQuery& query, Kind kind)
{
    return query.exec() || fail(kind, query.lastError());
}

bool SqlRecordStore::requireOpen(const char* action)
{
    return m_open || fail(Kind::NotOpen, action);
}

bool SqlRecordStore::open()
{
    close();
    m_error = {};
    m_connectionName = nextConnectionName();
    {
        QSqlDatabase db = [this] {
            std::lock_guard lock(registryMutex());
            return QSqlDatabase::addDatabase(isPostgres() ? "QPSQL" : "QSQLITE", m_connectionName);
        }();
        if (!db.isValid()) {
            fail(Kind::DriverMissing, isPostgres() ? "PostgreSQL (QPSQL)" : "SQLite (QSQLITE)");
        } else {
            if (isPostgres()) {
                // No password here: the client library reads PGPASSWORD or ~/.pgpass.
                db.setHostName(QString::fromStdString(m_location.host));
                db.setPort(m_location.port);
                db.setUserName(QString::fromStdString(m_location.user));
                db.setDatabaseName(QString::fromStdString(m_location.database));
                db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(kPostgresConnectTimeoutS));
                m_liveKey = m_location.displayText();
            } else {
                db.setDatabaseName(QString::fromStdString(m_location.path));
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs));
            }
            if (!db.open()) {
                fail(Kind::Open, db.lastError());
            } else if (isPostgres()) {
                // The server's notices (a table that exists already) are not
                // for the operator.
                QSqlQuery quiet(db);
                if (!quiet.exec(QStringLiteral("SET client_min_messages TO ERROR")))
                    fail(Kind::Open, quiet.lastError());
            } else {
                // Readers never wait for a writer, and a writer waits for
                // another up to the busy time-out. Switching a new file to
                // WAL needs it to itself for a moment: a station doing that
                // while another does gets "database is locked" at once,
                // without the busy wait, so it tries again for as long.
                QSqlQuery wal(db);
                const auto deadline =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(kSqliteBusyTimeoutMs);
                bool walSet = wal.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
                while (!walSet && isBusy(wal.lastError()) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    walSet = wal.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
                }
                if (!walSet)
                    fail(Kind::Open, wal.lastError());
                m_liveKey = QFileInfo(QString::fromStdString(m_location.path)).canonicalFilePath().toStdString();
            }
            if (!m_error.failed()) {
                m_open = true;
                // A new record gets its schema, an old one is upgraded, in
                // one transaction that other stations wait for.
                inTransaction(
                    [this](QSqlDatabase& db) {
                        const SchemaOutcome outcome =
                            prepareSchema(db, isPostgres() ? SqlDialect::Postgres : SqlDialect::Sqlite);
                        return outcome.kind == Kind::None || fail(outcome.kind, outcome.detail);
                    },
                    Kind::Open);
            }
        }
    }
    if (m_error.failed()) {
        const RecordError error = m_error;
        close();
        m_error = error;
        return false;
    }
    return true;
}

void SqlRecordStore::close()
{
    m_open = false;
    // Boards this store started and never finished are nobody's any more.
    for (const std::int64_t id : m_underWay)
        liveBoards().remove(m_liveKey, id);
    m_underWay.clear();
    if (m_connectionName.isEmpty())
        return;
    {
        QSqlDatabase db = database();
        if (db.isOpen())
            db.close();
    }
    {
        std::lock_guard lock(registryMutex());
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    m_connectionName.clear();
}

bool SqlRecordStore::inTransaction(const std::function<bool(QSqlDatabase&)>& body, Kind kind)
{
    QSqlDatabase db = database();
    // SQLite takes the write lock at once, so that two writers never both
    // read and then fail to upgrade; it waits up to the busy time-out.
    bool begun;
    if (isPostgres()) {
        begun = db.transaction() || fail(kind, db.lastError());
    } else {
        QSqlQuery begin(db);
        begun = begin.exec(QStringLiteral("BEGIN IMMEDIATE")) || fail(kind, begin.lastError());
    }
    if (!begun)
        return false;
    if (body(db)) {
        if (isPostgres()) {
            if (db.commit())
                return true;
            fail(kind, db.lastError());
        } else {
            QSqlQuery commit(db);
            if (commit.exec(QStringLiteral("COMMIT")))
                return true;
            fail(kind, commit.lastError());
        }
    }
    const RecordError error = m_error;
    if (isPostgres())
        db.rollback();
    else
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    m_error = error;
    return false;
}

std::optional<std::int64_t> SqlRecordStore::startBoard(const BoardRecord& record)
{
    if (!requireOpen("write"))
        return std::nullopt;
    std::int64_t id = 0;
    const bool written = inTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT INTO boards (%1) VALUES (%2) RETURNING id")
                          .arg(boardColumnNames(), boardPlaceholders()));
        BoardRecord started = record;
        started.result = BoardResult::Started;
        started.endedUtc.clear();
        started.message.clear();
        started.cause = FailureCause::None;
        started.eraseMs = started.programMs = started.verifyMs = started.totalMs = std::nullopt;
        bindBoard(query, started);
        if (!exec(query, Kind::Write))
            return false;
        if (!query.next())
            return fail(Kind::Write, query.lastError());
        id = query.value(0).toLongLong();
        query.finish();
        return true;
    });
    if (!written)
        return std::nullopt;
    liveBoards().add(m_liveKey, id);
    m_underWay.insert(id);
    return id;
}

bool SqlRecordStore::finishBoard(std::int64_t id, const BoardRecord& record)
{
    if (!requireOpen("write"))
        return false;
    const bool written = inTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE boards SET %1 WHERE id = ?").arg(boardAssignments()));
        bindBoard(query, record);
        query.addBindValue(static_cast<qlonglong>(id));
        if (!exec(query, Kind::Write))
            return false;
        if (query.numRowsAffected() != 1)
            return fail(Kind::NoSuchBoard, std::to_string(id));
        return true;
    });
    if (written) {
        liveBoards().remove(m_liveKey, id);
        m_underWay.erase(id);
    }
    return written;
}

IdentityReservation SqlRecordStore::reserveIdentity(std::int64_t boardId, const IdentityPool& pool)
{
    IdentityReservation reservation;
    if (!requireOpen("write"))
        return reservation;
    if (!pool.valid()) {
        failIdentity(Kind::InvalidPool, pool);
        return reservation;
    }
    const QString space = spaceOf(pool);
    const qlonglong first = keyOf(pool.first), last = keyOf(pool.last);
    bool exhausted = false;
    const bool written = inTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
            // The lowest value of the range that the space has not given:
            // the first, or the lowest given one in the range whose next is not.
            query.prepare(QStringLiteral(
                "SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM identities WHERE space = ? AND value_key = ?) THEN ?"
                " ELSE (SELECT MIN(i.value_key) + 1 FROM identities i"
                "  WHERE i.space = ? AND i.value_key >= ? AND i.value_key < ?"
                "  AND NOT EXISTS (SELECT 1 FROM identities j WHERE j.space = i.space AND j.value_key = i.value_key + 1))"
                " END"));
            for (const QVariant& value : {QVariant(space), QVariant(first), QVariant(first), QVariant(space),
                                          QVariant(first), QVariant(last)})
                query.addBindValue(value);
            if (!exec(query, Kind::Write))
                return false;
            if (!query.next())
                return fail(Kind::Write, query.lastError());
            const QVariant free = query.value(0);
            query.finish();
            if (free.isNull()) {
                exhausted = true;
                return failIdentity(Kind::Exhausted, pool);
            }
            const std::uint64_t value = identityFromKey(free.toLongLong());
            // Another station may have taken the value since: its insert wins
            // (or this one waits for it to commit) and this one looks again.
            query.prepare(QStringLiteral("INSERT INTO identities (space, value_key, value, pool, state, board_id)"
                                         " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"));
            query.addBindValue(space);
            query.addBindValue(keyOf(value));
            query.addBindValue(QString::fromStdString(pool.valueText(value)));
            query.addBindValue(QString::fromStdString(pool.key()));
            query.addBindValue(QLatin1String(kReserved));
            query.addBindValue(static_cast<qlonglong>(boardId));
            if (!exec(query, Kind::Write))
                return false;
            if (query.numRowsAffected() != 1)
                continue;
            reservation.value = value;
            // The board's row names its identity from now on.
            BoardRecord given;
            given.identity = value;
            given.identityWidth = pool.width;
            given.identityPool = pool.key();
            given.identitySpace = space.toStdString();
            query.prepare(QStringLiteral("UPDATE boards SET %1 WHERE id = ?").arg(boardAssignments(BoardColumns::Identity)));
            bindBoard(query, given, BoardColumns::Identity);
            query.addBindValue(static_cast<qlonglong>(boardId));
            return exec(query, Kind::Write);
        }
        return failIdentity(Kind::Contended, pool);
    });
    if (written)
        reservation.status = IdentityReservation::Status::Reserved;
    else if (exhausted)
        reservation.status = IdentityReservation::Status::Exhausted;
    return reservation;
}

bool SqlRecordStore::setIdentityState(const IdentityPool& pool, std::uint64_t value, const char* sql,
                                      const char* mustBe)
{
    if (!requireOpen("write"))
        return false;
    if (!pool.slotOf(value))
        return failIdentity(Kind::NotInPool, pool, pool.valueText(value));
    return inTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(QString::fromLatin1(sql));
        query.addBindValue(spaceOf(pool));
        query.addBindValue(keyOf(value));
        if (!exec(query, Kind::Write))
            return false;
        if (mustBe && query.numRowsAffected() == 0)
            return failIdentity(Kind::IdentityState, pool, pool.valueText(value), mustBe);
        return true;
    });
}

bool SqlRecordStore::spendIdentity(const IdentityPool& pool, std::uint64_t value)
{
    return setIdentityState(pool, value,
                            "UPDATE identities SET state = 'spent'"
                            " WHERE space = ? AND value_key = ? AND state IN ('reserved', 'spent')",
                            "reserved");
}

bool SqlRecordStore::markIdentityUsed(const IdentityPool& pool, std::uint64_t value)
{
    return setIdentityState(pool, value, "UPDATE identities SET state = 'used' WHERE space = ? AND value_key = ?",
                            "reserved");
}

bool SqlRecordStore::releaseIdentity(const IdentityPool& pool, std::uint64_t value)
{
    if (!requireOpen("write"))
        return false;
    if (!pool.slotOf(value))
        return failIdentity(Kind::NotInPool, pool, pool.valueText(value));
    return inTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        // The value's row goes (a reserved one only), and the board it was
        // reserved for no longer claims it.
        query.prepare(QStringLiteral(
            "DELETE FROM identities WHERE space = ? AND value_key = ? AND state = 'reserved' RETURNING board_id"));
        query.addBindValue(spaceOf(pool));
        query.addBindValue(keyOf(value));
        if (!exec(query, Kind::Write))
            return false;
        if (!query.next() || query.value(0).isNull())
            return true;
        const qlonglong board = query.value(0).toLongLong();
        query.finish();
        query.prepare(QStringLiteral("UPDATE boards SET %1 WHERE id = ? AND identity_space = ? AND identity_key = ?")
                          .arg(boardAssignments(BoardColumns::Identity)));
        bindBoard(query, BoardRecord{}, BoardColumns::Identity);
        query.addBindValue(board);
        query.addBindValue(spaceOf(pool));
        query.addBindValue(keyOf(value));
        return exec(query, Kind::Write);
    });
}

std::optional<std::uint64_t> SqlRecordStore::identitiesTaken(const IdentityPool& pool)
{
    const std::optional<IdentitySpaceState> state = identitySpace(pool);
    if (!state)
        return std::nullopt;
    return state->givenInRange;
}

std::optional<IdentitySpaceState> SqlRecordStore::identitySpace(const IdentityPool& pool)
{
    if (!requireOpen("read"))
        return std::nullopt;
    QSqlQuery query(database());
    query.prepare(QStringLiteral(
        "SELECT COUNT(*), SUM(CASE WHEN value_key BETWEEN ? AND ? THEN 1 ELSE 0 END), MAX(value_key)"
        " FROM identities WHERE space = ?"));
    query.addBindValue(keyOf(pool.first));
    query.addBindValue(keyOf(pool.last));
    query.addBindValue(spaceOf(pool));
    if (!exec(query, Kind::Read))
        return std::nullopt;
    if (!query.next()) {
        fail(Kind::Read, query.lastError());
        return std::nullopt;
    }
    IdentitySpaceState state;
    state.given = static_cast<std::uint64_t>(query.value(0).toLongLong());
    state.givenInRange = static_cast<std::uint64_t>(query.value(1).toLongLong());  // NULL (no rows) reads 0
    if (!query.value(2).isNull())
        state.highest = identityFromKey(query.value(2).toLongLong());
    return state;
}

std::optional<std::vector<BoardRecord>> SqlRecordStore::readBoards(QSqlQuery& query, int first)
{
    std::vector<BoardRecord> rows;
    while (query.next())
        rows.push_back(readBoard(query, first));
    if (query.lastError().isValid()) {
        fail(Kind::Read, query.lastError());
        return std::nullopt;
    }
    readStartedAsInterrupted(rows, liveBoards().of(m_liveKey));
    return rows;
}

std::optional<std::vector<IdentityDuplicate>> SqlRecordStore::duplicateIdentities()
{
    if (!requireOpen("read"))
        return std::nullopt;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT b.identity_key, b.id, %1 FROM boards b JOIN ("
            " SELECT identity_space, identity_key FROM boards WHERE identity_key IS NOT NULL"
            " GROUP BY identity_space, identity_key HAVING COUNT(*) > 1) d"
            " ON b.identity_space = d.identity_space AND b.identity_key = d.identity_key"
            " ORDER BY b.identity_space, b.identity_key, b.id")
                        .arg(boardColumnNames(BoardColumns::All, QStringLiteral("b."))))) {
        fail(Kind::Read, query.lastError());
        return std::nullopt;
    }
    const std::optional<std::vector<BoardRecord>> rows = readBoards(query, 1);
    if (!rows)
        return std::nullopt;
    std::vector<IdentityDuplicate> duplicates;
    for (const BoardRecord& row : *rows) {
        const std::uint64_t value = row.identity.value_or(0);
        if (duplicates.empty() || duplicates.back().space != row.identitySpace || duplicates.back().value != value)
            duplicates.push_back(IdentityDuplicate{row.identitySpace, value, row.identityWidth, {}, {}});
        duplicates.back().boardIds.push_back(row.id);
        duplicates.back().boards.push_back(row);
    }
    return duplicates;
}

std::optional<std::vector<BoardRecord>> SqlRecordStore::records()
{
    if (!requireOpen("read"))
        return std::nullopt;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, %1 FROM boards ORDER BY started_utc, id").arg(boardColumnNames()))) {
        fail(Kind::Read, query.lastError());
        return std::nullopt;
    }
    return readBoards(query, 0);
}

}  // namespace halyard
