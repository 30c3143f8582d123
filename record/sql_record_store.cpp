// The production record on Qt SQL, for SQLite and PostgreSQL alike: the same
// tables and statements, apart from the row id's type and how a write
// transaction begins. The schema comes from record_schema.cpp, the board's
// columns from the column table (record/board_table.h).
#include "record/sql_record_store.h"

#include "record/board_table.h"
#include "record/board_tallies.h"
#include "record/field_rows.h"
#include "record/given_cursors.h"
#include "record/identity_ledger.h"
#include "record/record_schema.h"
#include "record/record_session.h"
#include "record/statements.h"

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

// How often a reservation looks again after finding a value that the
// ledger did not know as given (a ledger that a fault left behind): each
// time the ledger learns it, so a few suffice.
constexpr int kReserveAttempts = 64;

// The state a new row of identities gets. spendIdentity and releaseIdentity spell the same word
// inside their SQL, so changing it here alone would leave rows that they no longer match.
const char* const kReserved = "reserved";

// The detail of a call whose wait abortWaits() ended.
const char* const kWaitEnded = "the wait for its answer was ended";
// How long a closing store waits for each of its last round trips (freeing
// its statements, leaving its boards): a server answers them in milliseconds.
constexpr int kTeardownLimitMs = 1000;

// "7 s", "1.5 s"
std::string secondsText(int ms)
{
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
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

// How many columns of the table boards are stored (the fields' column
// comes after them).
int storedColumnCount()
{
    int stored = 0;
    for (const BoardColumn& column : boardColumns())
        stored += column.stored() ? 1 : 0;
    return stored;
}

// The next value of a pool with a step that its space has not given: a
// slot given back first, else from the pool's cursor, which passes over a
// run of values given by other definitions at once (one index step);
// nothing when every slot is taken. `cursor` moves on.
bool nextSteppedKey(Statements& sql, const QString& space, const IdentityPool& pool, GivenCursor& cursor,
                    std::optional<qlonglong>& free)
{
    const QString poolKey = QString::fromStdString(pool.key());
    const qlonglong last = keyOf(pool.last);
    const auto slotCount = static_cast<qlonglong>(pool.size());
    free.reset();
    for (;;) {
        std::optional<qlonglong> returned;
        if (!takeReturnedSlot(sql, space, poolKey, returned))
            return false;
        if (!returned)
            break;
        if (*returned >= slotCount)
            continue;
        const qlonglong key = keyOf(pool.valueAt(*returned));
        std::optional<qlonglong> found;
        if (!lowestFreeIdentity(sql, space, key, key, found))
            return false;
        if (found) {
            free = key;
            return true;
        }
    }
    while (cursor.nextSlot < slotCount) {
        const qlonglong slot = cursor.nextSlot;
        const qlonglong key = keyOf(pool.valueAt(slot));
        std::optional<qlonglong> found;
        if (!lowestFreeIdentity(sql, space, key, last, found))
            return false;
        if (found && *found == key) {
            cursor.nextSlot = slot + 1;
            free = key;
            return true;
        }
        // Given up to `found` (or to the pool's end): the slotCount before it are taken.
        qlonglong next = slotCount;
        if (found) {
            const std::uint64_t distance = identityFromKey(*found) - pool.first;
            next = static_cast<qlonglong>(distance / pool.step + (distance % pool.step != 0 ? 1 : 0));
        }
        cursor.taken += next - slot;
        cursor.nextSlot = next;
    }
    return true;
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
    return connectionNamed(m_connectionName);
}

bool SqlRecordStore::fail(Kind kind, std::string detail)
{
    m_error = RecordError{kind, m_location.displayText(), std::move(detail), {}, {}};
    if (kind == Kind::Unavailable) {
        // The connection may be broken, or on a server that is a standby
        // now: a new one for the next call, which may be this call again.
        if (isPostgres())
            m_reconnect = true;
        if (m_retry)
            m_lost = m_retry;
    }
    return false;
}

bool SqlRecordStore::fail(Kind kind, const QSqlError& error)
{
    if (m_guard.aborted())
        return fail(Kind::Unavailable, kWaitEnded);
    if (m_guard.expired())
        return fail(Kind::Unavailable, "no answer within " + secondsText(m_guard.limitMs()));
    return fail(failureMayPass(database(), error) ? Kind::Unavailable : kind, databaseWords(error));
}

bool SqlRecordStore::failIdentity(Kind kind, const IdentityPool& pool, std::string value, std::string detail)
{
    m_error = RecordError{kind, m_location.displayText(), std::move(detail), pool.key(), std::move(value)};
    return false;
}

bool SqlRecordStore::exec(QSqlQuery& query, Kind kind)
{
    return execGuarded(query) || fail(kind, query.lastError());
}

bool SqlRecordStore::execGuarded(QSqlQuery& query, const QString& sql)
{
    const WaitGuard::Wait wait(&m_guard);
    if (!wait.begun())
        return false;
    return sql.isEmpty() ? query.exec() : query.exec(sql);
}

bool SqlRecordStore::requireOpen(const char* action)
{
    if (!m_open)
        return fail(Kind::NotOpen, action);
    if (m_guard.aborted())
        return fail(Kind::Unavailable, kWaitEnded);
    m_guard.clearExpired();
    m_retry.reset();
    if (m_reconnect && !reconnect())
        return false;
    if (m_earlierServerPid && !awaitEarlierTransaction())
        return false;
    // What a call whose answer was lost did is the next call's to find.
    m_retry = std::move(m_lost);
    m_lost.reset();
    return true;
}

void SqlRecordStore::keepLost(LostCommit lost)
{
    if (m_commitLost)
        m_lost = std::move(lost);
}

std::optional<SqlRecordStore::LostCommit> SqlRecordStore::retryOf(LostCommit::Call call)
{
    std::optional<LostCommit> retry;
    if (m_retry && m_retry->call == call)
        retry = std::move(m_retry);
    m_retry.reset();
    return retry;
}

void SqlRecordStore::abortWaits()
{
    m_guard.abort();
    abortRecordSessionWaits();
}

void SqlRecordStore::watchConnection()
{
    const RecordLimits limits = recordLimits();
    QSqlDatabase db = database();
    m_guard.attach(db, isPostgres() ? limits.watchdogMs() : 0, limits.sqliteBusyMs);
    m_serverPid = serverProcessId(db);
}

std::optional<bool> SqlRecordStore::schemaIsCurrent()
{
    if (!m_sql->run(QStringLiteral("SELECT version FROM schema_version"))) {
        const QSqlError error = m_sql->lastError();
        if (m_guard.aborted() || m_guard.expired() || failureMayPass(database(), error)) {
            fail(Kind::Open, error);
            return std::nullopt;
        }
        return false;  // a new record: no table yet
    }
    const bool current = m_sql->last().next() && m_sql->last().value(0).toInt() == kRecordSchemaVersion;
    m_sql->last().finish();
    return current;
}

void SqlRecordStore::dropConnection()
{
    m_guard.detach();
    // A lost connection's statements go after it: nothing asks its server
    // to free them.
    std::unique_ptr<Statements> statements = std::move(m_sql);
    if (statements)
        statements->releaseConnection();
    closeConnection(m_connectionName);
}

bool SqlRecordStore::reconnect()
{
    dropConnection();
    const RecordError error = openConnection(m_location, m_connectionName, RecordAccess::ReadWrite);
    if (error.failed()) {
        // The record was reached before: what keeps it away now may pass
        // (a server restarting, a standby being promoted).
        m_error = error;
        if (error.kind != Kind::DriverMissing)
            m_error.kind = Kind::Unavailable;
        return false;
    }
    watchConnection();
    m_sql = std::make_unique<Statements>(database(), &m_guard);
    m_reconnect = false;
    const std::optional<bool> current = schemaIsCurrent();
    if (!current)
        return false;
    if (!*current) {
        // Another program changed the schema meanwhile.
        m_reconnect = true;
        return fail(Kind::Open, "its schema changed while the station ran; open it again");
    }
    if (m_session) {
        QSqlDatabase db = database();
        const WaitGuard::Wait wait(&m_guard);
        const RecordError rejoined = rejoinRecordSession(m_liveKey, db);
        if (rejoined.failed()) {
            m_error = rejoined;
            if (m_guard.aborted() || m_guard.expired())
                m_error.kind = Kind::Unavailable;
            if (m_error.kind == Kind::Unavailable)
                m_reconnect = true;
            return false;
        }
    }
    return true;
}

bool SqlRecordStore::awaitEarlierTransaction()
{
    // Committing (perhaps waiting for a synchronous standby), or idle in
    // its transaction until the server ends it: either way it is over soon,
    // and only then does the record show what it did.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(recordLimits().statementMs);
    for (;;) {
        if (!m_sql->run(QStringLiteral("SELECT 1 FROM pg_stat_activity"
                                       " WHERE pid = ? AND pid <> pg_backend_pid() AND state <> 'idle'"),
                        {*m_earlierServerPid}))
            return fail(Kind::Read, m_sql->lastError());
        const bool busy = m_sql->last().next();
        m_sql->last().finish();
        if (!busy) {
            m_earlierServerPid.reset();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_error = RecordError{Kind::Unavailable, m_location.displayText(),
                                  "its server is still ending this station's last transaction"};
            return false;
        }
        if (m_guard.aborted())
            return fail(Kind::Unavailable, kWaitEnded);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool SqlRecordStore::open()
{
    close();
    m_error = {};
    m_guard.clearAbort();
    m_reconnect = false;
    m_lost.reset();
    m_retry.reset();
    m_earlierServerPid.reset();
    m_connectionName = newConnectionName();
    m_error = openConnection(m_location, m_connectionName, RecordAccess::ReadWrite);
    if (!m_error.failed()) {
        m_liveKey = isPostgres()
                        ? m_location.displayText()
                        : QFileInfo(QString::fromStdString(m_location.path)).canonicalFilePath().toStdString();
        m_open = true;
        if (!isPostgres())
            m_fileId = recordFileId(m_location.path);
        watchConnection();
        m_sql = std::make_unique<Statements>(database(), &m_guard);
        // A new record gets its schema, an old one is upgraded, in one
        // transaction that other stations wait for, without time limit (an
        // upgrade may rewrite every row). A record at this version needs
        // neither.
        const std::optional<bool> current = schemaIsCurrent();
        if (current && !*current)
            inTransaction(
                [this](QSqlDatabase& db) {
                    const SchemaOutcome outcome = prepareSchema(db, dialect());
                    if (outcome.kind == Kind::None)
                        return true;
                    if (m_guard.aborted() || m_guard.expired() || connectionLost(db))
                        return fail(Kind::Open, QSqlError());
                    return fail(outcome.kind, outcome.detail);
                },
                Kind::Open, Limits::None);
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
    // Every round trip of the teardown is under the guard: preparing,
    // running and freeing a statement each ask the server, and a server
    // that stalled must not hold the station's end for ever.
    bool answered = !m_connectionName.isEmpty() && !m_reconnect && !m_guard.aborted();
    // A server answers these at once when it answers at all.
    if (m_guard.limitMs() > 0)
        m_guard.setLimit(std::min(m_guard.limitMs(), kTeardownLimitMs));
    // A connection that failed or was ended is not waited for again: its
    // rows read interrupted once the session falls silent.
    if (answered && !m_underWay.empty()) {
        // Boards this store started and never finished are nobody's any
        // more: they read interrupted, whatever else of this process still
        // beats on the record.
        const WaitGuard::Wait wait(&m_guard);
        QSqlQuery query(database());
        answered = wait.begun() && query.prepare(QStringLiteral("UPDATE boards SET session_id = NULL WHERE id = ?"));
        for (auto id = m_underWay.begin(); answered && id != m_underWay.end(); ++id) {
            query.addBindValue(static_cast<qlonglong>(*id));
            answered = query.exec();
        }
    }
    answered = answered && !m_guard.expired();
    m_underWay.clear();
    if (m_session) {
        leaveRecordSession(m_liveKey);
        m_session.reset();
    }
    m_fileId.reset();
    if (answered) {
        {
            const WaitGuard::Wait wait(&m_guard);
            answered = wait.begun();
            if (answered)
                m_sql.reset();  // its queries go before their connection
        }
        answered = answered && !m_guard.expired();
    }
    if (!answered && m_sql) {
        dropConnection();  // nothing more is asked of a server that does not answer
    } else {
        m_sql.reset();
        m_guard.detach();
        closeConnection(m_connectionName);
    }
    m_connectionName.clear();
}

bool SqlRecordStore::inTransaction(const std::function<bool(QSqlDatabase&)>& body, Kind kind, Limits limits)
{
    QSqlDatabase db = database();
    m_commitLost = false;
    const int limit = m_guard.limitMs();
    if (limits == Limits::None)
        m_guard.setLimit(0);
    // SQLite takes the write lock at once, so that two writers never both
    // read and then fail to upgrade; it waits up to the busy time-out.
    QString begin = isPostgres() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
    if (isPostgres() && limits == Limits::None)
        begin += QStringLiteral("; SET LOCAL statement_timeout = 0; SET LOCAL lock_timeout = 0;"
                                " SET LOCAL idle_in_transaction_session_timeout = 0");
    // A COMMIT has no statement limit on the server: cut short while it
    // waits for a synchronous standby, it would report a commit the standby
    // may not have (the watchdog still ends a wait with no answer).
    const QString commit = isPostgres() ? QStringLiteral("SET LOCAL statement_timeout = 0; COMMIT")
                                        : QStringLiteral("COMMIT");
    bool done = false;
    {
        QSqlQuery query(db);
        if (!execGuarded(query, begin)) {
            fail(kind, query.lastError());
        } else if (body(db)) {
            QSqlQuery committing(db);
            if (execGuarded(committing, commit)) {
                done = true;
            } else {
                fail(kind, committing.lastError());
                // The server may have committed it: what it did is looked
                // for once its session is over.
                if (isPostgres() && m_error.kind == Kind::Unavailable) {
                    m_commitLost = true;
                    m_earlierServerPid = m_serverPid;
                }
            }
        }
        if (!done) {
            const RecordError error = m_error;
            // SQLite's is local and never waits: also after abortWaits(),
            // so that the file's write lock is not kept.
            QSqlQuery rollback(db);
            if (!isPostgres())
                rollback.exec(QStringLiteral("ROLLBACK"));
            else if (!m_reconnect)
                execGuarded(rollback, QStringLiteral("ROLLBACK"));
            m_error = error;
        }
    }
    m_guard.setLimit(limit);
    return done;
}

std::optional<std::int64_t> SqlRecordStore::startBoard(const BoardRecord& record)
{
    if (!requireOpen("write"))
        return std::nullopt;
    // A file deleted, renamed or replaced since it was opened takes no
    // further board: its rows would be written where nobody finds them.
    if (m_fileId && recordFileId(m_location.path) != m_fileId) {
        fail(Kind::Vanished);
        return std::nullopt;
    }
    // The same board again after a COMMIT whose answer was lost: its row,
    // if the server had committed it.
    if (const auto retry = retryOf(LostCommit::Call::StartBoard);
        retry && retry->board.station == record.station && retry->board.port == record.port &&
        retry->board.board == record.board && retry->board.startedUtc == record.startedUtc && m_session) {
        if (!m_sql->run(QStringLiteral("SELECT 1 FROM boards WHERE id = ? AND session_id = ? AND station = ?"
                                       " AND started_utc = ?"),
                        {static_cast<qlonglong>(retry->id), *m_session, QString::fromStdString(record.station),
                         QString::fromStdString(record.startedUtc)})) {
            m_retry = retry;
            fail(Kind::Write, m_sql->lastError());
            return std::nullopt;
        }
        const bool committed = m_sql->last().next();
        m_sql->last().finish();
        if (committed) {
            m_underWay.insert(retry->id);
            return retry->id;
        }
    }
    if (!joinSession(record.station))
        return std::nullopt;
    std::int64_t id = 0;
    const bool written = inTransaction([&](QSqlDatabase&) { return insertStartedRow(record, *m_session, id); });
    if (!written) {
        LostCommit lost;
        lost.call = LostCommit::Call::StartBoard;
        lost.id = id;
        lost.board = record;
        keepLost(std::move(lost));
        return std::nullopt;
    }
    m_underWay.insert(id);
    return id;
}

bool SqlRecordStore::joinSession(const std::string& station)
{
    // The process's session on the record, made with its first board.
    if (m_session)
        return true;
    QSqlDatabase db = database();
    RecordError error;
    {
        const WaitGuard::Wait wait(&m_guard);
        if (wait.begun())
            m_session = joinRecordSession(m_location, m_liveKey, db, station, error);
    }
    if (!m_session) {
        if (m_guard.aborted() || m_guard.expired())
            fail(Kind::Write, QSqlError());
        else
            fail(error.kind, error.detail);
        return false;
    }
    return true;
}

bool SqlRecordStore::insertStartedRow(const BoardRecord& record, const QVariant& session, std::int64_t& id)
{
    BoardRecord started = record;
    started.result = BoardResult::Started;
    started.endedUtc.clear();
    started.message.clear();
    started.cause = FailureCause::None;
    started.eraseMs = started.programMs = started.verifyMs = started.totalMs = std::nullopt;
    QVariantList values = boardValues(started);
    values << session;
    if (!m_sql->run(QStringLiteral("INSERT INTO boards (%1, session_id) VALUES (%2, ?) RETURNING id")
                        .arg(boardColumnNames(), boardPlaceholders()),
                    values) ||
        !m_sql->last().next())
        return fail(Kind::Write, m_sql->lastError());
    id = m_sql->last().value(0).toLongLong();
    m_sql->last().finish();
    return writeBoardFields(*m_sql, id, started.fields) || fail(Kind::Write, m_sql->lastError());
}

bool SqlRecordStore::finishBoard(std::int64_t id, const BoardRecord& record)
{
    if (!requireOpen("write"))
        return false;
    const bool written = inTransaction([&](QSqlDatabase&) { return completeRow(id, record); });
    if (written)
        m_underWay.erase(id);
    return written;
}

bool SqlRecordStore::completeRow(std::int64_t id, const BoardRecord& record)
{
    Statements& sql = *m_sql;
    // What the row held: a row written anew leaves its old count.
    if (!sql.run(QStringLiteral("SELECT id, %1 FROM boards WHERE id = ?").arg(boardColumnNames()),
                 {static_cast<qlonglong>(id)}))
        return fail(Kind::Write, sql.lastError());
    if (!sql.last().next())
        return fail(Kind::NoSuchBoard, std::to_string(id));
    const BoardRecord before = readBoard(sql.last(), 0);
    sql.last().finish();
    QVariantList values = boardValues(record);
    values << static_cast<qlonglong>(id);
    BoardRecord after = record;
    after.id = id;
    if (!addTally(sql, dialect(), before, -1) ||
        !sql.run(QStringLiteral("UPDATE boards SET %1 WHERE id = ?").arg(boardAssignments()), values) ||
        !addTally(sql, dialect(), after, +1) || !writeBoardFields(sql, id, record.fields))
        return fail(Kind::Write, sql.lastError());
    return true;
}

bool SqlRecordStore::giveIdentity(const IdentityPool& pool, const QVariant& boardId, const QVariant& holder,
                                  const char* state, std::optional<std::uint64_t>& given)
{
    const QString space = spaceOf(pool);
    const qlonglong first = keyOf(pool.first), last = keyOf(pool.last);
    // A pool with a step goes on from its cursor (given_cursors.h); one
    // without finds its lowest free value in the runs.
    const bool stepped = pool.step != 1;
    const QString poolKey = QString::fromStdString(pool.key());
    Statements& sql = *m_sql;
    given.reset();
    GivenCursor cursor;
    if (stepped && !readCursor(sql, space, poolKey, cursor))
        return fail(Kind::Write, sql.lastError());
    for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
        // The lowest value of the pool that the space has not given.
        std::optional<qlonglong> free;
        if (!(stepped ? nextSteppedKey(sql, space, pool, cursor, free) : lowestFreeIdentity(sql, space, first, last, free)))
            return fail(Kind::Write, sql.lastError());
        if (!free)
            return true;
        const std::uint64_t value = identityFromKey(*free);
        if (!sql.run(QStringLiteral("INSERT INTO identities (space, value_key, value, pool, state, board_id, holder)"
                                    " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                     {space, *free, QString::fromStdString(pool.valueText(value)), poolKey, QLatin1String(state), boardId,
                      holder}))
            return fail(Kind::Write, sql.lastError());
        const bool inserted = sql.last().numRowsAffected() == 1;
        // Either way the ledger knows the value as given from now on.
        if (!takeIdentityKey(sql, space, *free))
            return fail(Kind::Write, sql.lastError());
        if (stepped)
            ++cursor.taken;
        if (!inserted)
            continue;
        if (!countIdentity(sql, space, poolKey, +1) || (stepped && !writeCursor(sql, space, poolKey, cursor)))
            return fail(Kind::Write, sql.lastError());
        given = value;
        return true;
    }
    return failIdentity(Kind::Contended, pool);
}

bool SqlRecordStore::nameBoardIdentity(std::int64_t boardId, const IdentityPool& pool, std::uint64_t value)
{
    // The board's row names its identity from now on, unless it names one
    // already (its first counter field's).
    BoardRecord given;
    given.identity = value;
    given.identityWidth = pool.width;
    given.identityPool = pool.key();
    given.identitySpace = spaceOf(pool).toStdString();
    QVariantList values = boardValues(given, BoardColumns::Identity);
    values << static_cast<qlonglong>(boardId);
    return m_sql->run(QStringLiteral("UPDATE boards SET %1 WHERE id = ? AND identity IS NULL")
                          .arg(boardAssignments(BoardColumns::Identity)),
                      values) ||
           fail(Kind::Write, m_sql->lastError());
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
    // The same board's reservation again after a COMMIT whose answer was
    // lost: the value, if the server had committed it.
    if (const auto retry = retryOf(LostCommit::Call::Reserve);
        retry && retry->id == boardId && retry->pool == pool.key() && retry->space == space.toStdString()) {
        if (!m_sql->run(QStringLiteral("SELECT 1 FROM identities WHERE space = ? AND value_key = ? AND board_id = ?"
                                       " AND state = 'reserved'"),
                        {space, keyOf(retry->identity), static_cast<qlonglong>(boardId)})) {
            m_retry = retry;
            fail(Kind::Write, m_sql->lastError());
            return reservation;
        }
        const bool committed = m_sql->last().next();
        m_sql->last().finish();
        if (committed) {
            reservation.status = IdentityReservation::Status::Reserved;
            reservation.value = retry->identity;
            return reservation;
        }
    }
    bool exhausted = false;
    const bool written = inTransaction([&](QSqlDatabase&) {
        // The space's reservations and releases take turns on every station.
        if (!lockIdentitySpace(*m_sql, spaceOf(pool)))
            return fail(Kind::Write, m_sql->lastError());
        std::optional<std::uint64_t> value;
        if (!giveIdentity(pool, static_cast<qlonglong>(boardId), QVariant(QMetaType::fromType<QString>()), kReserved,
                          value))
            return false;
        if (!value) {
            exhausted = true;
            return failIdentity(Kind::Exhausted, pool);
        }
        reservation.value = *value;
        return nameBoardIdentity(boardId, pool, *value);
    });
    if (written) {
        reservation.status = IdentityReservation::Status::Reserved;
    } else if (exhausted) {
        reservation.status = IdentityReservation::Status::Exhausted;
    } else if (m_commitLost) {
        LostCommit lost;
        lost.call = LostCommit::Call::Reserve;
        lost.id = boardId;
        lost.space = space.toStdString();
        lost.pool = pool.key();
        lost.identity = reservation.value;
        keepLost(std::move(lost));
        reservation.value = 0;
    }
    return reservation;
}

bool SqlRecordStore::setIdentityState(const IdentityPool& pool, std::uint64_t value, const char* sql,
                                      const char* mustBe)
{
    if (!requireOpen("write"))
        return false;
    if (!pool.slotOf(value))
        return failIdentity(Kind::NotInPool, pool, pool.valueText(value));
    return inTransaction([&](QSqlDatabase&) {
        if (!m_sql->run(QString::fromLatin1(sql), {spaceOf(pool), keyOf(value)}))
            return fail(Kind::Write, m_sql->lastError());
        if (mustBe && m_sql->last().numRowsAffected() == 0)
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
    const QString space = spaceOf(pool);
    // Made again after a COMMIT whose answer was lost: only the board's own
    // reservation goes, never one another station made since.
    std::optional<qlonglong> onlyOf;
    if (const auto retry = retryOf(LostCommit::Call::Release);
        retry && retry->space == space.toStdString() && retry->identity == value)
        onlyOf = static_cast<qlonglong>(retry->id);
    qlonglong releasedFor = 0;
    const bool written = inTransaction([&](QSqlDatabase&) {
        if (!lockIdentitySpace(*m_sql, space))
            return fail(Kind::Write, m_sql->lastError());
        // A reserved one only: a spent or used value stays.
        return onlyOf ? giveBackIdentity(pool, value, QStringLiteral("state = 'reserved' AND board_id = ?"),
                                         {*onlyOf}, &releasedFor)
                      : giveBackIdentity(pool, value, QStringLiteral("state = 'reserved'"), {}, &releasedFor);
    });
    if (!written && m_commitLost && (releasedFor != 0 || onlyOf)) {
        LostCommit lost;
        lost.call = LostCommit::Call::Release;
        lost.id = onlyOf ? *onlyOf : releasedFor;
        lost.space = space.toStdString();
        lost.identity = value;
        keepLost(std::move(lost));
    }
    return written;
}

bool SqlRecordStore::giveBackIdentity(const IdentityPool& pool, std::uint64_t value, const QString& condition,
                                      const QVariantList& conditionValues, qlonglong* boardOf)
{
    const QString space = spaceOf(pool);
    Statements& sql = *m_sql;
    // The value's row goes, and the board it was reserved for no longer
    // claims it.
    QVariantList values{space, keyOf(value)};
    values << conditionValues;
    if (!sql.run(QStringLiteral("DELETE FROM identities WHERE space = ? AND value_key = ? AND %1"
                                " RETURNING board_id, pool")
                     .arg(condition),
                 values))
        return fail(Kind::Write, sql.lastError());
    if (!sql.last().next())
        return true;
    const QVariant board = sql.last().value(0);
    const QString givenBy = sql.last().value(1).toString();
    sql.last().finish();
    if (boardOf)
        *boardOf = board.isNull() ? 0 : board.toLongLong();
    if (!giveBackIdentityKey(sql, space, keyOf(value)) || !countIdentity(sql, space, givenBy, -1))
        return fail(Kind::Write, sql.lastError());
    // A pool with a step gives it again first.
    if (pool.step != 1 && givenBy == QString::fromStdString(pool.key()) &&
        !returnSlot(sql, space, givenBy, *pool.slotOf(value)))
        return fail(Kind::Write, sql.lastError());
    return board.isNull() || clearBoardIdentity(board.toLongLong(), space, keyOf(value));
}

bool SqlRecordStore::clearBoardIdentity(qlonglong boardId, const QString& space, qlonglong key)
{
    QVariantList values = boardValues(BoardRecord{}, BoardColumns::Identity);
    values << boardId << space << key;
    return m_sql->run(QStringLiteral("UPDATE boards SET %1 WHERE id = ? AND identity_space = ? AND identity_key = ?")
                          .arg(boardAssignments(BoardColumns::Identity)),
                      values) ||
           fail(Kind::Write, m_sql->lastError());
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
    const QString space = spaceOf(pool);
    Statements& sql = *m_sql;
    IdentitySpaceState state;
    if (!sql.run(QStringLiteral("SELECT given, kept FROM identity_spaces WHERE space = ?"), {space})) {
        fail(Kind::Read, sql.lastError());
        return std::nullopt;
    }
    if (sql.last().next()) {
        state.given = static_cast<std::uint64_t>(sql.last().value(0).toLongLong());
        state.kept = static_cast<std::uint64_t>(sql.last().value(1).toLongLong());
    }
    sql.last().finish();
    if (!sql.run(QStringLiteral("SELECT MAX(last_key) FROM identity_runs WHERE space = ?"), {space})) {
        fail(Kind::Read, sql.lastError());
        return std::nullopt;
    }
    if (sql.last().next() && !sql.last().value(0).isNull())
        state.highest = identityFromKey(sql.last().value(0).toLongLong());
    sql.last().finish();
    if (pool.step != 1) {
        // What the pool's cursor has passed, less what was given back.
        GivenCursor cursor;
        if (!readCursor(sql, space, QString::fromStdString(pool.key()), cursor)) {
            fail(Kind::Read, sql.lastError());
            return std::nullopt;
        }
        state.givenInRange = std::min(static_cast<std::uint64_t>(std::max<qlonglong>(cursor.taken, 0)), pool.size());
        return state;
    }
    if (!identitiesGivenIn(sql, dialect(), space, keyOf(pool.first), keyOf(pool.last), state.givenInRange)) {
        fail(Kind::Read, sql.lastError());
        return std::nullopt;
    }
    return state;
}

std::optional<std::vector<BoardRecord>> SqlRecordStore::readBoards(QSqlQuery& query, int first)
{
    std::vector<BoardRecord> rows;
    std::set<std::int64_t> live;
    const int fieldsAt = first + 2 + storedColumnCount();
    while (query.next()) {
        rows.push_back(readBoard(query, first + 1));
        rows.back().fields = fieldsFromColumn(query.value(fieldsAt).toString().toStdString());
        if (rows.back().result == BoardResult::Started && query.value(first).toBool())
            live.insert(rows.back().id);
    }
    if (query.lastError().isValid()) {
        fail(Kind::Read, query.lastError());
        return std::nullopt;
    }
    readStartedAsInterrupted(rows, live);
    return rows;
}

QString SqlRecordStore::liveColumn(const QString& prefix) const
{
    // A started row is under way while its session beats.
    return QStringLiteral("EXISTS (SELECT 1 FROM sessions s WHERE s.id = %1session_id AND s.beat_ms >= %2 - %3)")
        .arg(prefix, databaseNowMs(dialect()))
        .arg(sessionTiming().silenceMs);
}

std::optional<std::vector<IdentityDuplicate>> SqlRecordStore::duplicateIdentities()
{
    if (!requireOpen("read"))
        return std::nullopt;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!execGuarded(query, QStringLiteral(
            "SELECT b.identity_key, %2, b.id, %1, %3 FROM boards b JOIN ("
            " SELECT identity_space, identity_key FROM boards WHERE identity_key IS NOT NULL"
            " GROUP BY identity_space, identity_key HAVING COUNT(*) > 1) d"
            " ON b.identity_space = d.identity_space AND b.identity_key = d.identity_key"
            " ORDER BY b.identity_space, b.identity_key, b.id")
                        .arg(boardColumnNames(BoardColumns::All, QStringLiteral("b.")), liveColumn(QStringLiteral("b.")),
                             fieldsColumn(dialect(), QStringLiteral("b.id"))))) {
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
    if (!execGuarded(query, QStringLiteral("SELECT %2, id, %1, %3 FROM boards ORDER BY started_utc, id")
                        .arg(boardColumnNames(), liveColumn(), fieldsColumn(dialect(), QStringLiteral("boards.id"))))) {
        fail(Kind::Read, query.lastError());
        return std::nullopt;
    }
    return readBoards(query, 0);
}

}  // namespace halyard
