// The station's journal on one SQLite connection (station_journal.h).
#include "record/station_journal.h"

#include "production/board_columns.h"
#include "record/board_table.h"
#include "record/field_rows.h"
#include "record/record_connection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace halyard {

namespace {

using Kind = RecordError::Kind;

// The journal's own format: a file of another is not read.
constexpr int kJournalFormat = 1;

// std::string is read as UTF-8, the form toStdString() writes back, so text survives the trip into
// the journal and out again.
QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

QStringList journalTables()
{
    // These statements run only for a new journal, so a changed table reaches no file that already
    // holds a meta table. AUTOINCREMENT keeps a trimmed entry's seq from being given again, which
    // matters because a seq also names a board and marks how far forwarding got. The indexes with
    // WHERE forwarded = 0 cover just the pending rows, so they stay small while forwarded entries
    // pile up until trim().
    return {
        QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE entries (seq INTEGER PRIMARY KEY AUTOINCREMENT, board INTEGER NOT NULL,"
                       " kind INTEGER NOT NULL, at_ms INTEGER NOT NULL, list INTEGER NOT NULL, pool TEXT,"
                       " space TEXT, list_key TEXT, value TEXT, number INTEGER, slot INTEGER,"
                       " forwarded INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX entries_pending ON entries (board) WHERE forwarded = 0"),
        QStringLiteral("CREATE INDEX entries_board ON entries (board)"),
        QStringLiteral("CREATE INDEX entries_pending_value ON entries (list, space, value) WHERE forwarded = 0"),
        QStringLiteral("CREATE TABLE entry_boards (id INTEGER PRIMARY KEY, %1, fields TEXT NOT NULL)")
            .arg(boardColumnDefinitions().join(QStringLiteral(", "))),
        QStringLiteral("CREATE TABLE shared_ids (board INTEGER PRIMARY KEY, shared INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE open_boards (board INTEGER PRIMARY KEY)"),
        QStringLiteral("CREATE TABLE leased (list INTEGER NOT NULL, pool TEXT NOT NULL, definition TEXT NOT NULL,"
                       " value TEXT NOT NULL, number INTEGER, slot INTEGER, PRIMARY KEY (list, pool, value))"),
    };
}

// Each field becomes an array of four strings in fixed order: field, value, space, and how it was
// given. A board without fields gives "[]", which satisfies the column's NOT NULL. pending() hands
// this text to fieldsFromColumn().
QString fieldsJson(const std::vector<BoardFieldValue>& fields)
{
    QJsonArray all;
    for (const BoardFieldValue& field : fields)
        all.append(QJsonArray{text(field.field), text(field.value), text(field.space),
                              QString::fromLatin1(fieldGivenName(field.given))});
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

// The pool (identity) or the list (list key) a leased value belongs to.
QString leaseKey(const LeasedValue& value)
{
    // The newline separates the two parts: space "A" and list key "B" give "A\nB". leased() takes
    // a list's space back as the part before the first newline, so a list's space must not contain
    // one. For an identity the text serves only as a key, and its pool is rebuilt from the
    // definition column.
    return text(value.list ? value.space + "\n" + value.listKey : value.pool.key() + "\n" + value.pool.space);
}

// The values stand in the order of the leased table's columns: list, pool, definition, value,
// number, slot. The deletes pick items 0, 1 and 3, the primary key, so a change of order here must
// be made there too.
QVariantList leaseRow(const LeasedValue& value)
{
    // An identity's row carries its whole pool as JSON, so leased() can rebuild the pool from the
    // journal alone. A list's row needs just its key.
    const QString definition = value.list ? text(value.listKey) : text(poolDefinition(value.pool));
    const QString shown = value.list ? text(value.value) : text(value.pool.valueText(value.number));
    // A list value has no number, so a typed null is bound. An identity's number is stored as
    // signed 64 bits, SQLite's integer range: 18446744073709551615 is kept as -1, and the cast in
    // leased() turns it back.
    return {value.list ? 1 : 0, leaseKey(value), definition, shown,
            value.list ? QVariant(QMetaType::fromType<qlonglong>()) : QVariant(static_cast<qlonglong>(value.number)),
            static_cast<qlonglong>(value.slot)};
}

}  // namespace

// Writes a pool as a compact JSON array whose positions are its format. The text is stored with
// entries and leases and read by poolFromDefinition(), so order, count and types must agree in
// both.
std::string poolDefinition(const IdentityPool& pool)
{
    // first, last and step are written as decimal strings because they are read back as unsigned
    // 64-bit values, whose upper half does not fit the signed integers a QJsonValue holds. offset
    // and width are narrower and go in as numbers.
    const QJsonArray parts{text(pool.area),
                           static_cast<qint64>(pool.offset),
                           static_cast<qint64>(pool.width),
                           QString::number(pool.first),
                           QString::number(pool.last),
                           text(pool.space),
                           QString::number(pool.step),
                           pool.bigEndian};
    return QJsonDocument(parts).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<IdentityPool> poolFromDefinition(const std::string& definition)
{
    // Text that is not JSON, or not an array, yields an empty array here and is turned down by the
    // size check below.
    const QJsonArray parts = QJsonDocument::fromJson(QByteArray::fromStdString(definition)).array();
    if (parts.size() != 8)
        return std::nullopt;
    IdentityPool pool;
    pool.area = parts[0].toString().toStdString();
    pool.offset = static_cast<std::uint32_t>(parts[1].toInteger());
    pool.width = static_cast<unsigned>(parts[2].toInteger());
    pool.first = parts[3].toString().toULongLong();
    pool.last = parts[4].toString().toULongLong();
    pool.space = parts[5].toString().toStdString();
    pool.step = parts[6].toString().toULongLong();
    pool.bigEndian = parts[7].toBool();
    // A wrong type inside the array reads as zero or an empty string rather than as an error, so
    // the finished pool is checked as a whole before it is handed out.
    if (!pool.valid())
        return std::nullopt;
    return pool;
}

StationJournal::StationJournal(std::string path)
    : m_path(std::move(path))
{
}

StationJournal::~StationJournal()
{
    close();
}

// Returns false in all cases, so a bool method can set the error and leave in one statement.
// Methods that return an optional ignore the result and return nullopt themselves.
bool StationJournal::fail(Kind kind, const QString& words)
{
    m_error = RecordError{kind, "journal " + m_path, words.toStdString()};
    return false;
}

// Binds by position and runs on the journal's one connection, so a call between BEGIN and COMMIT
// belongs to that transaction. On failure the error is already set: callers only roll back and
// return false.
bool StationJournal::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(connectionNamed(m_connection));
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec() || fail(Kind::Write, text(databaseWords(query.lastError())));
}

bool StationJournal::open()
{
    // Closing first lets open() be called again on the same object, as the forwarder does while
    // the journal does not open.
    close();
    m_error = {};
    m_connection = newConnectionName();
    RecordLocation location;
    location.path = m_path;
    if (RecordError error = openConnection(location, m_connection, RecordAccess::ReadWrite); error.failed()) {
        m_error = error;
        m_error.record = "journal " + m_path;
        // An empty name means "not open": append() then reports NotOpen, and close() has nothing
        // to do.
        m_connection.clear();
        return false;
    }
    QSqlDatabase db = connectionNamed(m_connection);
    QSqlQuery query(db);
    // Every commit is on the disk before the call that made it returns.
    if (!query.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        return fail(Kind::Open, text(databaseWords(query.lastError())));
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(Kind::Open, text(databaseWords(query.lastError())));
    // In a new file the table does not exist and this query fails. That failure is not reported:
    // it leads to the branch that creates the journal.
    bool made = query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'journal'"));
    if (made && query.next()) {
        m_id = query.value(0).toString().toStdString();
        // The id is copied out first, because finish() drops the row. Finishing also leaves no
        // read active when the transaction ends.
        query.finish();
        made = query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'format'")) && query.next() &&
               query.value(0).toInt() == kJournalFormat;
        query.finish();
        if (!made) {
            query.exec(QStringLiteral("ROLLBACK"));
            return fail(Kind::SchemaTooNew, QStringLiteral("a journal of another format"));
        }
    } else {
        query.finish();
        // A new journal: its tables and an id of its own, random.
        const quint64 high = QRandomGenerator::system()->generate64(), low = QRandomGenerator::system()->generate64();
        // Each half is padded to 16 hex digits, so the id has 32 characters whatever the numbers
        // are: a half of 0x1f becomes 000000000000001f. The shared record knows this journal's
        // entries and leases by this id.
        m_id = QStringLiteral("%1%2").arg(high, 16, 16, QLatin1Char('0')).arg(low, 16, 16, QLatin1Char('0')).toStdString();
        for (const QString& statement : journalTables())
            if (!query.exec(statement)) {
                // The words are copied before the rollback, which runs on the same query object
                // and replaces its last error.
                const QString words = text(databaseWords(query.lastError()));
                query.exec(QStringLiteral("ROLLBACK"));
                return fail(Kind::Create, words);
            }
        if (!exec(QStringLiteral("INSERT INTO meta (key, value) VALUES ('journal', ?), ('format', ?)"),
                  {text(m_id), QString::number(kJournalFormat)})) {
            query.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return fail(Kind::Open, text(databaseWords(query.lastError())));
    return true;
}

void StationJournal::close()
{
    if (m_connection.isEmpty())
        return;
    closeConnection(m_connection);
    m_connection.clear();
}

// Writes one entry and what follows from it in a single transaction: the board's row, its place
// among the open boards, and the move of a leased value. `entry` is also output: it receives its
// seq, and a Start its board number. A null `lease` leaves the leased table alone.
bool StationJournal::append(JournalEntry& entry, const LeasedValue* lease)
{
    if (m_connection.isEmpty())
        return fail(Kind::NotOpen, QStringLiteral("write"));
    QSqlDatabase db = connectionNamed(m_connection);
    QSqlQuery begin(db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(Kind::Write, text(databaseWords(begin.lastError())));
    // The steps sit in a lambda so that a failure at any of them comes out at one place, where the
    // transaction is rolled back.
    const auto done = [&] {
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO entries (board, kind, at_ms, list, pool, space, list_key, value,"
                                      " number, slot) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // For a Start this number is provisional. It fills the NOT NULL column until the seq is
        // known and the UPDATE below replaces it.
        insert.addBindValue(static_cast<qlonglong>(entry.board));
        insert.addBindValue(static_cast<int>(entry.kind));
        insert.addBindValue(static_cast<qlonglong>(entry.atMs));
        insert.addBindValue(entry.list ? 1 : 0);
        // The pool definition is stored only for identity entries. A list value is described by
        // space, list_key and value, and pending() reads the same split back.
        insert.addBindValue(entry.concernsValue() && !entry.list ? text(poolDefinition(entry.pool)) : QString());
        insert.addBindValue(text(entry.concernsValue() ? entry.valueSpace() : std::string()));
        insert.addBindValue(text(entry.listKey));
        insert.addBindValue(entry.concernsValue() ? text(entry.valueText()) : QString());
        insert.addBindValue(static_cast<qlonglong>(entry.number));
        insert.addBindValue(static_cast<qlonglong>(entry.slot));
        if (!insert.exec())
            return fail(Kind::Write, text(databaseWords(insert.lastError())));
        entry.seq = insert.lastInsertId().toLongLong();
        if (entry.kind == JournalEntry::Kind::Start) {
            // If the insert was given seq 57, the board is 57 from here on, and its later entries
            // must carry 57 in `board`. The UPDATE brings the stored row in line.
            entry.board = entry.seq;  // a board is named by its start
            if (!exec(QStringLiteral("UPDATE entries SET board = ? WHERE seq = ?"), {static_cast<qlonglong>(entry.seq), static_cast<qlonglong>(entry.seq)}) ||
                !exec(QStringLiteral("INSERT INTO open_boards (board) VALUES (?)"), {static_cast<qlonglong>(entry.seq)}))
                return false;
        }
        // open_boards changes in the same commit as the entry, so openBoards() lists exactly the
        // boards whose start is written and whose end is not, forwarded or not.
        if (entry.kind == JournalEntry::Kind::Finish || entry.kind == JournalEntry::Kind::Abandon)
            if (!exec(QStringLiteral("DELETE FROM open_boards WHERE board = ?"), {static_cast<qlonglong>(entry.board)}))
                return false;
        // The row's id is the entry's seq, not the board's number, so a board's Start and Finish
        // each keep their own copy of the record as it stood then.
        if (entry.kind == JournalEntry::Kind::Start || entry.kind == JournalEntry::Kind::Finish) {
            QVariantList values{static_cast<qlonglong>(entry.seq)};
            // boardValues() adds one item per board column and the JSON adds one more. Their order
            // must match the column names in the statement, because binding is by position.
            values << boardValues(entry.record) << fieldsJson(entry.record.fields);
            if (!exec(QStringLiteral("INSERT INTO entry_boards (id, %1, fields) VALUES (?, %2, ?)")
                          .arg(boardColumnNames(), boardPlaceholders()),
                      values))
                return false;
        }
        // Taking the value out of the leases commits together with its reservation. After a sudden
        // stop it is either still leased or held by the board, never both.
        if (lease && entry.kind == JournalEntry::Kind::Reserve) {
            const QVariantList row = leaseRow(*lease);
            if (!exec(QStringLiteral("DELETE FROM leased WHERE list = ? AND pool = ? AND value = ?"),
                      {row[0], row[1], row[3]}))
                return false;
        }
        // The reverse of Reserve: the released value is leased again in the same commit. OR
        // REPLACE accepts a row that is already there under the same key.
        if (lease && entry.kind == JournalEntry::Kind::Release &&
            !exec(QStringLiteral("INSERT OR REPLACE INTO leased (list, pool, definition, value, number, slot)"
                                 " VALUES (?, ?, ?, ?, ?, ?)"),
                  leaseRow(*lease)))
            return false;
        return true;
    };
    // The failing step has set the error already, and the rollback does not touch it.
    if (!done()) {
        begin.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    if (!begin.exec(QStringLiteral("COMMIT")))
        return fail(Kind::Write, text(databaseWords(begin.lastError())));
    return true;
}

// Keeps a block of values, all or none. One transaction also means one wait for the disk rather
// than one per value. topUpLeases() adds the block to the leases in memory only after this returns
// true.
bool StationJournal::addLeased(const std::vector<LeasedValue>& values)
{
    QSqlDatabase db = connectionNamed(m_connection);
    if (!db.transaction())
        return fail(Kind::Write, text(databaseWords(db.lastError())));
    for (const LeasedValue& value : values)
        if (!exec(QStringLiteral("INSERT OR REPLACE INTO leased (list, pool, definition, value, number, slot)"
                                 " VALUES (?, ?, ?, ?, ?, ?)"),
                  leaseRow(value))) {
            db.rollback();
            return false;
        }
    return db.commit() || fail(Kind::Write, text(databaseWords(db.lastError())));
}

// Rows are found by list, pool and value alone, so returnLeases() may pass slot -1 for identities.
// A value with no row here is not an error, and a failure puts back the ones already deleted.
bool StationJournal::removeLeased(const std::vector<LeasedValue>& values)
{
    QSqlDatabase db = connectionNamed(m_connection);
    if (!db.transaction())
        return fail(Kind::Write, text(databaseWords(db.lastError())));
    for (const LeasedValue& value : values) {
        const QVariantList row = leaseRow(value);
        if (!exec(QStringLiteral("DELETE FROM leased WHERE list = ? AND pool = ? AND value = ?"), {row[0], row[1], row[3]})) {
            db.rollback();
            return false;
        }
    }
    return db.commit() || fail(Kind::Write, text(databaseWords(db.lastError())));
}

// Rebuilds the leased values from their rows, undoing leaseRow(). An empty vector means nothing is
// leased, nullopt that the read failed.
std::optional<std::vector<LeasedValue>> StationJournal::leased()
{
    QSqlQuery query(connectionNamed(m_connection));
    if (!query.exec(QStringLiteral("SELECT list, pool, definition, value, number, slot FROM leased ORDER BY list, pool"))) {
        fail(Kind::Read, text(databaseWords(query.lastError())));
        return std::nullopt;
    }
    std::vector<LeasedValue> values;
    while (query.next()) {
        LeasedValue value;
        value.list = query.value(0).toInt() != 0;
        const QString key = query.value(1).toString();
        if (value.list) {
            value.space = key.section(QLatin1Char('\n'), 0, 0).toStdString();
            value.listKey = query.value(2).toString().toStdString();
            value.value = query.value(3).toString().toStdString();
        } else {
            const std::optional<IdentityPool> pool = poolFromDefinition(query.value(2).toString().toStdString());
            if (!pool)
                continue;  // not a definition this program reads: it stays leased
            value.pool = *pool;
            value.number = static_cast<std::uint64_t>(query.value(4).toLongLong());
        }
        value.slot = query.value(5).toLongLong();
        values.push_back(std::move(value));
    }
    return values;
}

// Gives the oldest unforwarded entries, at most `limit`. There is no offset: forwardPending()
// marks each entry before it asks again, so the next call starts at the first one still pending.
std::optional<std::vector<JournalEntry>> StationJournal::pending(int limit)
{
    QSqlQuery query(connectionNamed(m_connection));
    // The rows are read once from first to last, so Qt need not keep those already passed.
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT e.seq, e.board, e.kind, e.at_ms, e.list, e.pool, e.space, e.list_key, e.value,"
                                 " e.number, e.slot, b.id, %1, b.fields FROM entries e"
                                 " LEFT JOIN entry_boards b ON b.id = e.seq"
                                 " WHERE e.forwarded = 0 ORDER BY e.seq LIMIT ?")
                      .arg(boardColumnNames(BoardColumns::All, QStringLiteral("b."))));
    query.addBindValue(limit);
    if (!query.exec()) {
        fail(Kind::Read, text(databaseWords(query.lastError())));
        return std::nullopt;
    }
    std::vector<JournalEntry> entries;
    // Columns 0 to 10 are the entry's, 11 is b.id, and the board columns start at 12. Commas plus
    // one is the number of names: three names have two commas, fill 12 to 14, and put fields at 12
    // + 2 + 1 = 15.
    const int fieldsAt = 12 + boardColumnNames().count(QLatin1Char(',')) + 1;
    while (query.next()) {
        JournalEntry entry;
        entry.seq = query.value(0).toLongLong();
        entry.board = query.value(1).toLongLong();
        entry.kind = static_cast<JournalEntry::Kind>(query.value(2).toInt());
        entry.atMs = query.value(3).toLongLong();
        entry.list = query.value(4).toInt() != 0;
        if (entry.concernsValue()) {
            if (entry.list) {
                entry.space = query.value(6).toString().toStdString();
                entry.listKey = query.value(7).toString().toStdString();
                entry.value = query.value(8).toString().toStdString();
            } else if (const auto pool = poolFromDefinition(query.value(5).toString().toStdString())) {
                entry.pool = *pool;
            }
            entry.number = static_cast<std::uint64_t>(query.value(9).toLongLong());
            entry.slot = query.value(10).toLongLong();
        }
        // The LEFT JOIN leaves b.id null for entries that have no board row, those other than
        // Start and Finish. Their record stays as constructed.
        if (!query.value(11).isNull()) {
            entry.record = readBoard(query, 11);
            entry.record.fields = fieldsFromColumn(query.value(fieldsAt).toString().toStdString());
            // The id read with the row is the journal's seq, which means nothing as a board id in
            // the shared record, so it is cleared.
            entry.record.id = 0;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Called once the shared record has taken the entry. A stop between the two leaves the entry
// pending, and it is forwarded again.
bool StationJournal::markForwarded(const JournalEntry& entry, std::optional<std::int64_t> sharedBoard)
{
    QSqlDatabase db = connectionNamed(m_connection);
    if (!db.transaction())
        return fail(Kind::Write, text(databaseWords(db.lastError())));
    // A Start's mark and its board's id in the shared record commit together, since the board's
    // later entries look that id up through sharedBoard(). OR REPLACE is needed because a Start
    // unmarked by unmarkAfter() is forwarded a second time and may come back with another id.
    const bool done =
        exec(QStringLiteral("UPDATE entries SET forwarded = 1 WHERE seq = ?"), {static_cast<qlonglong>(entry.seq)}) &&
        (!sharedBoard || entry.kind != JournalEntry::Kind::Start ||
         exec(QStringLiteral("INSERT OR REPLACE INTO shared_ids (board, shared) VALUES (?, ?)"),
              {static_cast<qlonglong>(entry.board), static_cast<qlonglong>(*sharedBoard)}));
    if (!done) {
        db.rollback();
        return false;
    }
    return db.commit() || fail(Kind::Write, text(databaseWords(db.lastError())));
}

// Makes entries after `seq` pending again. If the shared record has up to 37 and the journal
// marked up to 40, then 38, 39 and 40 are sent once more.
bool StationJournal::unmarkAfter(std::int64_t seq)
{
    return exec(QStringLiteral("UPDATE entries SET forwarded = 0 WHERE seq > ? AND forwarded = 1"),
                {static_cast<qlonglong>(seq)});
}

namespace {

// Reads one integer from the first column of the first row. An empty result counts as 0, while
// nullopt means the query failed. It is not a member, so the error to fill and the path to name in
// it are passed in.
std::optional<qlonglong> single(const QString& connection, const QString& sql, const QVariantList& values,
                                RecordError& error, const std::string& path)
{
    QSqlQuery query(connectionNamed(connection));
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        error = RecordError{Kind::Read, "journal " + path, databaseWords(query.lastError())};
        return std::nullopt;
    }
    return query.next() ? query.value(0).toLongLong() : 0;
}

}  // namespace

std::optional<std::int64_t> StationJournal::highestForwarded()
{
    // MAX over no rows is NULL, and COALESCE makes it 0. Seqs start at 1, so 0 reads as "nothing
    // forwarded yet".
    return single(m_connection, QStringLiteral("SELECT COALESCE(MAX(seq), 0) FROM entries WHERE forwarded = 1"), {},
                  m_error, m_path);
}

// Gives nullopt both when no id is known for the board and when the query fails, and leaves
// lastError() unchanged in either case.
std::optional<std::int64_t> StationJournal::sharedBoard(std::int64_t board)
{
    QSqlQuery query(connectionNamed(m_connection));
    query.prepare(QStringLiteral("SELECT shared FROM shared_ids WHERE board = ?"));
    query.addBindValue(static_cast<qlonglong>(board));
    if (!query.exec() || !query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

// Counts boards, not entries: a Start, two Reserves and a Finish of one board count as 1. At close
// the forwarder returns the leases only when this is 0.
std::optional<std::uint64_t> StationJournal::pendingBoards()
{
    const auto count = single(m_connection, QStringLiteral("SELECT COUNT(DISTINCT board) FROM entries WHERE forwarded = 0"),
                              {}, m_error, m_path);
    if (!count)
        return std::nullopt;
    return static_cast<std::uint64_t>(*count);
}

// Forwarded entries count too, until trim() removes them.
std::optional<std::uint64_t> StationJournal::entryCount()
{
    const auto count = single(m_connection, QStringLiteral("SELECT COUNT(*) FROM entries"), {}, m_error, m_path);
    if (!count)
        return std::nullopt;
    return static_cast<std::uint64_t>(*count);
}

std::optional<std::vector<std::int64_t>> StationJournal::openBoards()
{
    QSqlQuery query(connectionNamed(m_connection));
    if (!query.exec(QStringLiteral("SELECT board FROM open_boards ORDER BY board"))) {
        fail(Kind::Read, text(databaseWords(query.lastError())));
        return std::nullopt;
    }
    std::vector<std::int64_t> boards;
    while (query.next())
        boards.push_back(query.value(0).toLongLong());
    return boards;
}

std::optional<std::vector<std::int64_t>> StationJournal::recentStarts(int count)
{
    QSqlQuery query(connectionNamed(m_connection));
    query.prepare(QStringLiteral("SELECT at_ms FROM entries WHERE kind = ? ORDER BY seq DESC LIMIT ?"));
    query.addBindValue(static_cast<int>(JournalEntry::Kind::Start));
    query.addBindValue(count);
    if (!query.exec()) {
        fail(Kind::Read, text(databaseWords(query.lastError())));
        return std::nullopt;
    }
    std::vector<std::int64_t> starts;
    // The query gives the newest first so that LIMIT keeps the latest ones. Inserting at the front
    // turns them round, and the caller gets the oldest first.
    while (query.next())
        starts.insert(starts.begin(), query.value(0).toLongLong());
    return starts;
}

// The outer optional is empty when the read failed, the inner one when no pending entry concerns
// the value. `space` and `valueText` must be in the form append() stored, from valueSpace() and
// valueText(), as they are compared as text.
std::optional<std::optional<JournalEntry::Kind>> StationJournal::latestPendingOf(bool list, const std::string& space,
                                                                                 const std::string& valueText)
{
    QSqlQuery query(connectionNamed(m_connection));
    query.prepare(QStringLiteral("SELECT kind FROM entries WHERE forwarded = 0 AND list = ? AND space = ? AND value = ?"
                                 " ORDER BY seq DESC LIMIT 1"));
    query.addBindValue(list ? 1 : 0);
    query.addBindValue(text(space));
    query.addBindValue(text(valueText));
    if (!query.exec()) {
        fail(Kind::Read, text(databaseWords(query.lastError())));
        return std::nullopt;
    }
    std::optional<JournalEntry::Kind> kind;
    if (query.next())
        kind = static_cast<JournalEntry::Kind>(query.value(0).toInt());
    return kind;
}

bool StationJournal::trim(std::int64_t keep)
{
    const std::optional<std::int64_t> highest = highestForwarded();
    if (!highest)
        return false;
    // With 1000 as the highest forwarded seq and `keep` 200, entries up to 800 may go. The
    // distance is in seqs, so pending entries in between are passed over, not deleted. A result of
    // 0 or less leaves nothing to trim.
    const qlonglong below = *highest - keep;
    if (below <= 0)
        return true;
    QSqlDatabase db = connectionNamed(m_connection);
    if (!db.transaction())
        return fail(Kind::Write, text(databaseWords(db.lastError())));
    // Board rows go first, because their delete finds them through the entries that the next
    // statement removes. The shared ids come last, when the entries still left show which boards
    // are in use. A board's number is its Start's seq, so the same limit applies to it.
    const bool done =
        exec(QStringLiteral("DELETE FROM entry_boards WHERE id IN (SELECT seq FROM entries WHERE forwarded = 1 AND seq <= ?)"),
             {below}) &&
        exec(QStringLiteral("DELETE FROM entries WHERE forwarded = 1 AND seq <= ?"), {below}) &&
        // A board's row in the shared record is needed while any of its entries is here.
        exec(QStringLiteral("DELETE FROM shared_ids WHERE board <= ? AND NOT EXISTS"
                            " (SELECT 1 FROM entries e WHERE e.board = shared_ids.board)"),
             {below});
    if (!done) {
        db.rollback();
        return false;
    }
    return db.commit() || fail(Kind::Write, text(databaseWords(db.lastError())));
}

}  // namespace halyard
