// The production record on Qt SQL, for SQLite and PostgreSQL alike: the same
// tables and statements, apart from the row id's type and how a write
// transaction begins.
#include "record/sql_record_store.h"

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

// SQLite's "database is locked" (SQLITE_BUSY) or a locked table (SQLITE_LOCKED).
bool isBusy(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6");
}

// How often a reservation looks again after another station took the slot it
// found; each time the other station has committed, so a few suffice.
constexpr int kReserveAttempts = 64;
// Serialises schema creation among PostgreSQL clients (any fixed number).
constexpr qint64 kSchemaLockKey = 0x4861'6C79'6172'6431;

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

// The database's own words on one line (PostgreSQL's come on several), else
// the driver's.
std::string oneLine(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText();
    text = text.simplified();
    // The PostgreSQL driver appends "(SQLSTATE)", also when it has none.
    if (text.endsWith(QLatin1String(" ()")))
        text.chop(3);
    return text.toStdString();
}

QVariant optionalValue(const std::optional<std::uint32_t>& value)
{
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant(QMetaType(QMetaType::LongLong));
}

QVariant text(const std::string& value)
{
    return QVariant(QString::fromStdString(value));
}

QVariant nullableText(const std::string& value)
{
    return value.empty() ? QVariant(QMetaType(QMetaType::QString)) : text(value);
}

std::optional<std::uint32_t> optionalU32(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return static_cast<std::uint32_t>(value.toLongLong());
}

// Columns of the table boards, in the order the statements below use them.
constexpr const char* kBoardColumns =
    "station, port, board, started_utc, ended_utc, result, message, bootloader_version, chip_id, flash_id, "
    "app_file, app_size, app_crc16, nvds_file, nvds_size, nvds_crc16, data_file, data_size, data_crc16, "
    "identity, identity_width, identity_pool, erase_ms, program_ms, verify_ms, total_ms";
constexpr int kBoardColumnCount = 26;

void bindBoard(QSqlQuery& query, const BoardRecord& record, BoardResult result)
{
    query.addBindValue(text(record.station));
    query.addBindValue(text(record.port));
    query.addBindValue(static_cast<qlonglong>(record.board));
    query.addBindValue(text(record.startedUtc));
    query.addBindValue(nullableText(record.endedUtc));
    query.addBindValue(QString::fromLatin1(boardResultName(result)));
    query.addBindValue(text(record.message));
    query.addBindValue(optionalValue(record.bootloaderVersion));
    query.addBindValue(optionalValue(record.chipId));
    query.addBindValue(optionalValue(record.flashId));
    for (const auto* image : {&record.app, &record.nvds, &record.data}) {
        query.addBindValue(nullableText(*image ? (*image)->fileName : std::string()));
        query.addBindValue(optionalValue(*image ? std::optional((*image)->size) : std::nullopt));
        query.addBindValue(optionalValue(*image ? std::optional<std::uint32_t>((*image)->crc16) : std::nullopt));
    }
    query.addBindValue(nullableText(record.identity ? hexText(*record.identity, 2 * record.identityWidth) : ""));
    query.addBindValue(record.identity ? QVariant(record.identityWidth) : QVariant(QMetaType(QMetaType::Int)));
    query.addBindValue(nullableText(record.identityPool));
    query.addBindValue(optionalValue(record.eraseMs));
    query.addBindValue(optionalValue(record.programMs));
    query.addBindValue(optionalValue(record.verifyMs));
    query.addBindValue(optionalValue(record.totalMs));
}

BoardRecord readBoard(const QSqlQuery& query)
{
    // id, then kBoardColumns.
    BoardRecord record;
    int column = 0;
    auto next = [&]() { return query.value(column++); };
    record.id = next().toLongLong();
    record.station = next().toString().toStdString();
    record.port = next().toString().toStdString();
    record.board = static_cast<std::uint32_t>(next().toLongLong());
    record.startedUtc = next().toString().toStdString();
    record.endedUtc = next().toString().toStdString();
    record.result = boardResultFromName(next().toString().toStdString()).value_or(BoardResult::Interrupted);
    record.message = next().toString().toStdString();
    record.bootloaderVersion = optionalU32(next());
    record.chipId = optionalU32(next());
    record.flashId = optionalU32(next());
    for (auto* image : {&record.app, &record.nvds, &record.data}) {
        const QVariant file = next(), size = next(), crc = next();
        if (!file.isNull())
            *image = ImageFacts{file.toString().toStdString(), static_cast<std::uint32_t>(size.toLongLong()),
                                static_cast<std::uint16_t>(crc.toLongLong())};
    }
    const QVariant identity = next(), width = next();
    if (!identity.isNull()) {
        record.identity = parseHexText(identity.toString().toStdString());
        record.identityWidth = width.toUInt();
    }
    record.identityPool = next().toString().toStdString();
    record.eraseMs = optionalU32(next());
    record.programMs = optionalU32(next());
    record.verifyMs = optionalU32(next());
    record.totalMs = optionalU32(next());
    return record;
}

QString placeholders(int count)
{
    QString list;
    for (int i = 0; i < count; ++i)
        list += i ? QStringLiteral(", ?") : QStringLiteral("?");
    return list;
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

bool SqlRecordStore::fail(std::string text)
{
    m_error = std::move(text);
    return false;
}

bool SqlRecordStore::fail(const char* action, const QSqlError& error)
{
    return fail(std::string("cannot ") + action + " the record " + m_location.displayText() + ": " +
                oneLine(error));
}

bool SqlRecordStore::exec(QSqlQuery& query, const char* action)
{
    return query.exec() || fail(action, query.lastError());
}

bool SqlRecordStore::requireOpen(const char* action)
{
    if (m_open)
        return true;
    return fail(std::string("cannot ") + action + " the record " + m_location.displayText() + ": it is not open");
}

bool SqlRecordStore::open()
{
    close();
    m_error.clear();
    m_connectionName = nextConnectionName();
    {
        QSqlDatabase db = [this] {
            std::lock_guard lock(registryMutex());
            return QSqlDatabase::addDatabase(isPostgres() ? "QPSQL" : "QSQLITE", m_connectionName);
        }();
        if (!db.isValid()) {
            const std::string driver = isPostgres() ? "PostgreSQL (QPSQL)" : "SQLite (QSQLITE)";
            m_error = "cannot open the record " + m_location.displayText() + ": the Qt SQL driver for " + driver +
                      " is not installed";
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
                fail("open", db.lastError());
            } else if (isPostgres()) {
                // The server's notices (a table that exists already) are not
                // for the operator.
                QSqlQuery quiet(db);
                if (!quiet.exec(QStringLiteral("SET client_min_messages TO ERROR")))
                    fail("open", quiet.lastError());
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
                    fail("open", wal.lastError());
                m_liveKey = QFileInfo(QString::fromStdString(m_location.path)).canonicalFilePath().toStdString();
            }
            if (m_error.empty()) {
                m_open = true;
                inTransaction([this](QSqlDatabase& db) { return createSchema(db); });
            }
        }
    }
    if (!m_error.empty()) {
        close();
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

bool SqlRecordStore::inTransaction(const std::function<bool(QSqlDatabase&)>& body)
{
    QSqlDatabase db = database();
    // SQLite takes the write lock at once, so that two writers never both
    // read and then fail to upgrade; it waits up to the busy time-out.
    bool begun;
    if (isPostgres()) {
        begun = db.transaction();
        if (!begun)
            fail("write", db.lastError());
    } else {
        QSqlQuery begin(db);
        begun = begin.exec(QStringLiteral("BEGIN IMMEDIATE")) || fail("write", begin.lastError());
    }
    if (!begun)
        return false;
    if (body(db)) {
        if (isPostgres()) {
            if (db.commit())
                return true;
            fail("write", db.lastError());
        } else {
            QSqlQuery commit(db);
            if (commit.exec(QStringLiteral("COMMIT")))
                return true;
            fail("write", commit.lastError());
        }
    }
    const std::string error = m_error;
    if (isPostgres())
        db.rollback();
    else
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    m_error = error;
    return false;
}

bool SqlRecordStore::createSchema(QSqlDatabase& db)
{
    QSqlQuery query(db);
    if (isPostgres()) {
        // CREATE TABLE IF NOT EXISTS is not safe against a concurrent twin.
        query.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        query.addBindValue(kSchemaLockKey);
        if (!exec(query, "create"))
            return false;
    }
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) ||
        !query.exec(QStringLiteral("SELECT version FROM schema_version")))
        return fail("create", query.lastError());
    if (query.next()) {
        const int version = query.value(0).toInt();
        query.finish();
        if (version == kRecordSchemaVersion)
            return true;
        return fail("cannot open the record " + m_location.displayText() + ": it has schema version " +
                    std::to_string(version) +
                    "; this program reads version " + std::to_string(kRecordSchemaVersion));
    }
    query.finish();

    const QString id = isPostgres() ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                    : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    const QString statements[] = {
        QStringLiteral("CREATE TABLE boards ("
                       " id %1,"
                       " station TEXT NOT NULL, port TEXT NOT NULL, board BIGINT NOT NULL,"
                       " started_utc TEXT NOT NULL, ended_utc TEXT,"
                       " result TEXT NOT NULL, message TEXT NOT NULL DEFAULT '',"
                       " bootloader_version BIGINT, chip_id BIGINT, flash_id BIGINT,"
                       " app_file TEXT, app_size BIGINT, app_crc16 INTEGER,"
                       " nvds_file TEXT, nvds_size BIGINT, nvds_crc16 INTEGER,"
                       " data_file TEXT, data_size BIGINT, data_crc16 INTEGER,"
                       " identity TEXT, identity_width INTEGER, identity_pool TEXT,"
                       " erase_ms BIGINT, program_ms BIGINT, verify_ms BIGINT, total_ms BIGINT)")
            .arg(id),
        QStringLiteral("CREATE INDEX boards_started ON boards (started_utc, id)"),
        // slot = value - the pool's first value; value is the same as text.
        QStringLiteral("CREATE TABLE identities ("
                       " pool TEXT NOT NULL, slot BIGINT NOT NULL, value TEXT NOT NULL,"
                       " state TEXT NOT NULL, board_id BIGINT,"
                       " PRIMARY KEY (pool, slot))"),
        QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(kRecordSchemaVersion),
    };
    for (const QString& statement : statements)
        if (!query.exec(statement))
            return fail("create", query.lastError());
    return true;
}

std::optional<std::int64_t> SqlRecordStore::startBoard(const BoardRecord& record)
{
    if (!requireOpen("write"))
        return std::nullopt;
    std::int64_t id = 0;
    const bool written = inTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT INTO boards (%1) VALUES (%2) RETURNING id")
                          .arg(QLatin1String(kBoardColumns), placeholders(kBoardColumnCount)));
        BoardRecord started = record;
        started.endedUtc.clear();
        started.message.clear();
        started.eraseMs = started.programMs = started.verifyMs = started.totalMs = std::nullopt;
        bindBoard(query, started, BoardResult::Started);
        if (!exec(query, "write"))
            return false;
        if (!query.next())
            return fail("write", query.lastError());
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
        QString assignments = QString::fromLatin1(kBoardColumns).replace(QLatin1String(", "), QLatin1String(" = ?, "));
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE boards SET %1 = ? WHERE id = ?").arg(assignments));
        bindBoard(query, record, record.result);
        query.addBindValue(static_cast<qlonglong>(id));
        if (!exec(query, "write"))
            return false;
        if (query.numRowsAffected() != 1)
            return fail("cannot write the record " + m_location.displayText() + ": it holds no board " +
                        std::to_string(id));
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
        fail("the identity pool " + pool.key() + " is not valid");
        return reservation;
    }
    const QString key = QString::fromStdString(pool.key());
    const qint64 lastSlot = *pool.slotOf(pool.last);
    bool exhausted = false;
    const bool written = inTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
            // The lowest free slot: 0, or the lowest taken slot whose next is free.
            query.prepare(QStringLiteral(
                "SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM identities WHERE pool = ? AND slot = 0) THEN 0"
                " ELSE (SELECT MIN(i.slot) + 1 FROM identities i WHERE i.pool = ? AND i.slot < ?"
                "  AND NOT EXISTS (SELECT 1 FROM identities j WHERE j.pool = i.pool AND j.slot = i.slot + 1))"
                " END"));
            query.addBindValue(key);
            query.addBindValue(key);
            query.addBindValue(lastSlot);
            if (!exec(query, "write") || !query.next())
                return fail("write", query.lastError());
            const QVariant free = query.value(0);
            query.finish();
            if (free.isNull()) {
                exhausted = true;
                return fail("the identity pool " + pool.key() + " is exhausted");
            }
            const qint64 slot = free.toLongLong();
            // Another station may have taken the slot since: its insert wins
            // (or this one waits for it to commit) and this one looks again.
            query.prepare(QStringLiteral("INSERT INTO identities (pool, slot, value, state, board_id)"
                                         " VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"));
            query.addBindValue(key);
            query.addBindValue(slot);
            query.addBindValue(QString::fromStdString(pool.valueText(pool.valueAt(slot))));
            query.addBindValue(QLatin1String(kReserved));
            query.addBindValue(static_cast<qlonglong>(boardId));
            if (!exec(query, "write"))
                return false;
            if (query.numRowsAffected() != 1)
                continue;
            reservation.value = pool.valueAt(slot);
            query.prepare(QStringLiteral(
                "UPDATE boards SET identity = ?, identity_width = ?, identity_pool = ? WHERE id = ?"));
            query.addBindValue(QString::fromStdString(pool.valueText(reservation.value)));
            query.addBindValue(pool.width);
            query.addBindValue(key);
            query.addBindValue(static_cast<qlonglong>(boardId));
            return exec(query, "write");
        }
        return fail("cannot reserve an identity of the pool " + pool.key() + ": other stations kept taking the "
                    "value found");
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
    const std::optional<std::int64_t> slot = pool.slotOf(value);
    if (!slot)
        return fail("the value " + pool.valueText(value) + " is not of the identity pool " + pool.key());
    return inTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(QString::fromLatin1(sql));
        query.addBindValue(QString::fromStdString(pool.key()));
        query.addBindValue(static_cast<qlonglong>(*slot));
        if (!exec(query, "write"))
            return false;
        if (mustBe && query.numRowsAffected() == 0)
            return fail("the value " + pool.valueText(value) + " of the identity pool " + pool.key() + " is not " +
                        mustBe);
        return true;
    });
}

bool SqlRecordStore::spendIdentity(const IdentityPool& pool, std::uint64_t value)
{
    return setIdentityState(pool, value,
                            "UPDATE identities SET state = 'spent'"
                            " WHERE pool = ? AND slot = ? AND state IN ('reserved', 'spent')",
                            "reserved");
}

bool SqlRecordStore::markIdentityUsed(const IdentityPool& pool, std::uint64_t value)
{
    return setIdentityState(pool, value, "UPDATE identities SET state = 'used' WHERE pool = ? AND slot = ?",
                            "reserved");
}

bool SqlRecordStore::releaseIdentity(const IdentityPool& pool, std::uint64_t value)
{
    return setIdentityState(pool, value, "DELETE FROM identities WHERE pool = ? AND slot = ? AND state = 'reserved'",
                            nullptr);
}

std::optional<std::uint64_t> SqlRecordStore::identitiesTaken(const IdentityPool& pool)
{
    if (!requireOpen("read"))
        return std::nullopt;
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM identities WHERE pool = ?"));
    query.addBindValue(QString::fromStdString(pool.key()));
    if (!exec(query, "read") || !query.next())
        return std::nullopt;
    return static_cast<std::uint64_t>(query.value(0).toLongLong());
}

std::optional<IdentitySpaceState> SqlRecordStore::identitySpace(const IdentityPool& pool)
{
    // FOUNDATION STUB
    const std::optional<std::uint64_t> taken = identitiesTaken(pool);
    if (!taken)
        return std::nullopt;
    IdentitySpaceState state;
    state.given = state.givenInRange = *taken;
    return state;
}

std::optional<std::vector<IdentityDuplicate>> SqlRecordStore::duplicateIdentities()
{
    // FOUNDATION STUB
    return std::vector<IdentityDuplicate>{};
}

std::optional<std::vector<BoardRecord>> SqlRecordStore::records()
{
    if (!requireOpen("read"))
        return std::nullopt;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, %1 FROM boards ORDER BY started_utc, id").arg(QLatin1String(kBoardColumns)))) {
        fail("read", query.lastError());
        return std::nullopt;
    }
    std::vector<BoardRecord> rows;
    while (query.next())
        rows.push_back(readBoard(query));
    if (query.lastError().isValid()) {
        fail("read", query.lastError());
        return std::nullopt;
    }
    readStartedAsInterrupted(rows, liveBoards().of(m_liveKey));
    return rows;
}

}  // namespace halyard
