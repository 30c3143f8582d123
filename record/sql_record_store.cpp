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

const char* const kReserved = "reserved";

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
    m_connectionName = newConnectionName();
    m_error = openConnection(m_location, m_connectionName, RecordAccess::ReadWrite);
    if (!m_error.failed()) {
        m_liveKey = isPostgres()
                        ? m_location.displayText()
                        : QFileInfo(QString::fromStdString(m_location.path)).canonicalFilePath().toStdString();
        m_open = true;
        if (!isPostgres())
            m_fileId = recordFileId(m_location.path);
        m_sql = std::make_unique<Statements>(database());
        // A new record gets its schema, an old one is upgraded, in one
        // transaction that other stations wait for.
        inTransaction(
            [this](QSqlDatabase& db) {
                const SchemaOutcome outcome = prepareSchema(db, dialect());
                return outcome.kind == Kind::None || fail(outcome.kind, outcome.detail);
            },
            Kind::Open);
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
    if (!m_connectionName.isEmpty() && !m_underWay.empty()) {
        // Boards this store started and never finished are nobody's any
        // more: they read interrupted, whatever else of this process still
        // beats on the record.
        QSqlQuery query(database());
        query.prepare(QStringLiteral("UPDATE boards SET session_id = NULL WHERE id = ?"));
        for (const std::int64_t id : m_underWay) {
            query.addBindValue(static_cast<qlonglong>(id));
            query.exec();
        }
    }
    m_underWay.clear();
    if (m_session) {
        leaveRecordSession(m_liveKey);
        m_session.reset();
    }
    m_sql.reset();  // its queries go before their connection
    m_fileId.reset();
    closeConnection(m_connectionName);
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
    // A file deleted, renamed or replaced since it was opened takes no
    // further board: its rows would be written where nobody finds them.
    if (m_fileId && recordFileId(m_location.path) != m_fileId) {
        fail(Kind::Vanished);
        return std::nullopt;
    }
    if (!joinSession(record.station))
        return std::nullopt;
    std::int64_t id = 0;
    const bool written = inTransaction([&](QSqlDatabase&) { return insertStartedRow(record, *m_session, id); });
    if (!written)
        return std::nullopt;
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
    m_session = joinRecordSession(m_location, m_liveKey, db, station, error);
    if (!m_session) {
        m_error = error;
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
    return inTransaction([&](QSqlDatabase&) {
        if (!lockIdentitySpace(*m_sql, spaceOf(pool)))
            return fail(Kind::Write, m_sql->lastError());
        // A reserved one only: a spent or used value stays.
        return giveBackIdentity(pool, value, QStringLiteral("state = 'reserved'"), {});
    });
}

bool SqlRecordStore::giveBackIdentity(const IdentityPool& pool, std::uint64_t value, const QString& condition,
                                      const QVariantList& conditionValues)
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
    if (!query.exec(QStringLiteral(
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
    if (!query.exec(QStringLiteral("SELECT %2, id, %1, %3 FROM boards ORDER BY started_utc, id")
                        .arg(boardColumnNames(), liveColumn(), fieldsColumn(dialect(), QStringLiteral("boards.id"))))) {
        fail(Kind::Read, query.lastError());
        return std::nullopt;
    }
    return readBoards(query, 0);
}

}  // namespace halyard
