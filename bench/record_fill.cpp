// A record filled in bulk by SQL (record_fill.h).
#include "bench/record_fill.h"

#include "operation/run_report.h"
#include "production/board_columns.h"
#include "production/board_record.h"
#include "production/field_lists.h"
#include "record/board_tallies.h"
#include "record/identity_ledger.h"
#include "record/record_connection.h"
#include "record/sql_record_store.h"

#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <span>
#include <unistd.h>
#include <utility>
#include <vector>

namespace halyard::bench {

namespace {

constexpr qlonglong kYearStartMs = 1767225600000;  // 2026-01-01T00:00:00.000Z
constexpr qlonglong kYearMs = 365LL * 24 * 3600 * 1000;

// The failures' causes in turn; cancelled boards have their own.
constexpr FailureCause kFailures[] = {FailureCause::NoConnection, FailureCause::Identify, FailureCause::Erase,
                                      FailureCause::Program,      FailureCause::Verify,   FailureCause::NvdsReadback};

// Quotes a text for splicing into a statement. Inner apostrophes are doubled, so O'Neil becomes
// 'O''Neil' and can't end the literal early. The result already carries its outer quotes, so
// callers add none.
QString literal(const std::string& text)
{
    return '\'' + QString::fromStdString(text).replace('\'', QStringLiteral("''")) + '\'';
}

QString causeCode(FailureCause cause)
{
    return literal(failureCauseCode(cause));
}

QString resultName(BoardResult result)
{
    return literal(boardResultName(result));
}

// The record's time text ("2026-03-01T08:00:00.123Z") of `ms`, an integer
// expression of milliseconds since 1970.
QString timeText(const QString& ms, bool postgres)
{
    // Integer division by 1000 drops the milliseconds, so they're added again from the remainder,
    // padded to three digits: 1767225600123 gives 2026-01-01T00:00:00.123Z. AT TIME ZONE 'UTC'
    // keeps the session's time zone out of the text. The parentheses around the marker matter
    // because callers also pass sums such as "t + total".
    if (postgres)
        return QStringLiteral("to_char(to_timestamp((%1) / 1000) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS')"
                              " || '.' || lpad(((%1) % 1000)::text, 3, '0') || 'Z'")
            .arg(ms);
    // Takes exactly one arg() call: Qt also reads the %03 of the printf format as a place marker,
    // and it survives because arg() replaces just the lowest-numbered marker, here %1.
    return QStringLiteral("strftime('%Y-%m-%dT%H:%M:%S', (%1) / 1000, 'unixepoch') || printf('.%03dZ', (%1) % 1000)")
        .arg(ms);
}

// The SQL of each stored column for board n, from the derived values of
// the row: h (0..999, which decides the result), t (its start in ms), e, p
// and v (erase, program and verify ms) and total.
std::map<std::string, QString> columnValues(std::uint64_t boards, bool postgres)
{
    const IdentityPool pool = fillPool();
    // Picks a cause by h modulo the six failures. It is used where h < 25, so NoConnection comes
    // up for five values of h (0, 6, 12, 18, 24) and the other five causes for four each.
    QString cause = QStringLiteral("CASE h % %1").arg(std::size(kFailures));
    for (std::size_t i = 0; i < std::size(kFailures); ++i)
        cause += QStringLiteral(" WHEN %1 THEN %2").arg(i).arg(causeCode(kFailures[i]));
    cause += QStringLiteral(" END");
    // Integer half: of 5 boards, 1 and 2 get the first application image and 3 to 5 the second. As
    // the starts are evenly spread over the year, the change falls at mid-year.
    const QString half = QString::number(boards / 2);
    // Of each 1000 values of h, 25 fail, 5 are cancelled and 970 pass. The message and cause
    // columns below repeat the limits 25 and 30, so all three have to change together.
    const QString result = QStringLiteral("CASE WHEN h < 25 THEN %1 WHEN h < 30 THEN %2 ELSE %3 END")
                               .arg(resultName(BoardResult::Failed), resultName(BoardResult::Cancelled),
                                    resultName(BoardResult::Passed));
    // Keyed by SQL column name, which insertBoards looks up. Any 32 boards in a row fall on 32
    // different station and port pairs: board 1 is on station 2 and ttyUSB0, board 5 on station 2
    // and ttyUSB1. Boards 1 to 32 get board number 1, board 33 gets 2. The identity is n in hex,
    // two digits a byte, so board 255 is 0x000000ff. identity_key is n less 2^63, which moves the
    // unsigned range into a signed 64-bit column with its order kept; the constant is written as a
    // difference because 9223372036854775808 doesn't fit that type.
    return {
        {"station", QStringLiteral("'line1-station-' || (n % %1 + 1)").arg(kFillStations)},
        {"port", QStringLiteral("'/dev/ttyUSB' || ((n / %1) % %2)").arg(kFillStations).arg(kFillFixtures)},
        {"board", QStringLiteral("(n - 1) / %1 + 1").arg(kFillStations * kFillFixtures)},
        {"started_utc", timeText(QStringLiteral("t"), postgres)},
        {"ended_utc", timeText(QStringLiteral("t + total"), postgres)},
        {"result", result},
        {"message", QStringLiteral("CASE WHEN h < 25 THEN 'the run failed at its ' || %1 || ' step'"
                                   " WHEN h < 30 THEN 'cancelled by the operator' ELSE '' END")
                        .arg(cause)},
        {"cause", QStringLiteral("CASE WHEN h < 25 THEN %1 WHEN h < 30 THEN %2 ELSE NULL END")
                      .arg(cause, causeCode(FailureCause::Cancelled))},
        {"identity", postgres ? QStringLiteral("'0x' || lpad(to_hex(n), %1, '0')").arg(2 * pool.width)
                              : QStringLiteral("printf('0x%0") + QString::number(2 * pool.width) +
                                    QStringLiteral("x', n)")},
        {"identity_pool", literal(pool.key())},
        {"identity_width", QString::number(pool.width)},
        {"bootloader_version", QStringLiteral("65538")},
        {"chip_id", QStringLiteral("1264071728")},
        {"flash_id", QStringLiteral("13123603")},
        {"app_file", QStringLiteral("CASE WHEN n <= %1 THEN 'app-1.4.0.bin' ELSE 'app-1.5.0.bin' END").arg(half)},
        {"app_size", QStringLiteral("CASE WHEN n <= %1 THEN 65536 ELSE 61440 END").arg(half)},
        {"app_crc16", QStringLiteral("CASE WHEN n <= %1 THEN 14940 ELSE 37346 END").arg(half)},
        {"nvds_file", QStringLiteral("'nvds-line1.bin'")},
        {"nvds_size", QStringLiteral("4096")},
        {"nvds_crc16", QStringLiteral("7439")},
        {"erase_ms", QStringLiteral("e")},
        {"program_ms", QStringLiteral("p")},
        {"verify_ms", QStringLiteral("v")},
        {"total_ms", QStringLiteral("total")},
        {"identity_space", literal(pool.space)},
        {"identity_key", QStringLiteral("n + (-9223372036854775807 - 1)")},
    };
}

// INSERT INTO boards of boards 1..count: every stored column of the column
// table (one the fill does not know is NULL), and the row's id.
QString insertBoards(std::uint64_t count, bool postgres)
{
    const std::map<std::string, QString> values = columnValues(count, postgres);
    // Names and expressions grow in step, one of each per stored column, so the two lists stay
    // aligned in the INSERT. A new stored column that may not be NULL needs an entry in
    // columnValues; an entry that matches no stored column is passed over silently.
    QStringList names{QStringLiteral("id")}, exprs{QStringLiteral("n")};
    for (const BoardColumn& column : boardColumns()) {
        if (!column.stored())
            continue;
        const std::string name(column.sqlName);
        names << QString::fromStdString(name);
        const auto at = values.find(name);
        exprs << (at == values.end() ? QStringLiteral("NULL") : at->second);
    }
    // An inner SELECT computes these because a column alias can't be used by its neighbours in the
    // same SELECT; for that reason total spells out e, p and v again, plus 350. Board 1 has 311,
    // 1681 and 121 ms, and a total of 2463. The multiplier ends in 761, which has no factor in
    // common with 1000, so any 1000 boards in a row meet each h once. For t, multiplying before
    // dividing keeps the spacing even: with 1000 boards, board 2 starts 31,536,000 ms after board
    // 1. That product fits 64 bits up to about 292 million boards.
    const QString derived =
        QStringLiteral("n, (n * 2654435761) % 1000 AS h, %1 + (n - 1) * %2 / %3 AS t, 310 + n % 40 AS e,"
                       " 1650 + (n * 31) % 300 AS p, 120 + n % 30 AS v, 2430 + n % 40 + (n * 31) % 300 + n % 30 AS total")
            .arg(kYearStartMs)
            .arg(kYearMs)
            .arg(count);
    // One arg() call with three texts replaces the markers in a single pass. The joined
    // expressions hold printf formats such as %03 and %08, which a chain of single arg() calls
    // could take for markers.
    const QString select = QStringLiteral("SELECT %1 FROM (SELECT %2 FROM %3) AS g")
                               .arg(exprs.join(QStringLiteral(", ")), derived,
                                    postgres ? QStringLiteral("generate_series(1::bigint, %1) AS n").arg(count)
                                             : QStringLiteral("seq"));
    const QString insert = QStringLiteral("INSERT INTO boards (%1) ").arg(names.join(QStringLiteral(", ")));
    if (postgres)
        return insert + select;
    // SQLite gets its numbers from this recursion, which starts at 1 and stops once n reaches the
    // count. The arg() call applies to this literal alone; the INSERT is joined on afterwards, so
    // its percent signs aren't scanned.
    return QStringLiteral("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < %1) ")
               .arg(count) +
           insert + select;
}

// The definitions as a station's options would give them.
constexpr const char* kFieldDefinitions[] = {
    "bdaddr=counter:nvds:0x10:4,range=1-0xFFFFFFFF,space=identity",
    "serial=list:nvds:0x20:12,file=serials.txt",
    "label=text:nvds:0x30:10,template=HAL-{bdaddr:hex:-3}",
};

// The label's text of board n (its template over bdaddr, the identity n):
// "HAL-" and the last 3 bytes of n in upper-case hex.
QString labelOf(const QString& n, bool postgres)
{
    // The mask 16777215 is 0xFFFFFF, the low three bytes: 255 gives HAL-0000FF, and 16777217 wraps
    // to HAL-000001. to_hex writes lower case, hence upper(). fillFieldValues builds the same text
    // in C++, so the two have to change together.
    if (postgres)
        return QStringLiteral("'HAL-' || upper(lpad(to_hex((%1) & 16777215), 6, '0'))").arg(n);
    return QStringLiteral("printf('HAL-%06X', (%1) & 16777215)").arg(n);
}

// Every board's field values, the record's field names and the list's
// ledger, as the store writes them board by board (field_rows.h,
// given_cursors.h): board n's serial is the list's slot n - 1.
QStringList insertFields(std::uint64_t boards, bool postgres)
{
    const std::vector<BoardField>& fields = fillFields();
    const BoardField& bdaddr = fields[0];
    const BoardField& serial = fields[1];
    const BoardField& label = fields[2];
    // The key covers the list's values, and their number follows from the board count, so a
    // benchmark has to call fillList with the same count to get the list that is recorded here.
    const QString key = literal(fillList(boards).key);
    // Has to spell the value as fillList does for the same number, since the ledger ties this text
    // to a slot of that list.
    const QString serialOf = QStringLiteral("'SN-' || id");
    const QString state = QStringLiteral("CASE WHEN result = %1 THEN 'used' ELSE 'spent' END")
                              .arg(resultName(BoardResult::Passed));
    // Builds one INSERT that gives each board its value of one field. The position goes in first,
    // then the four texts in a single pass, so a percent sign inside the value, as in the label's
    // printf format, isn't taken for a marker.
    const auto row = [](int position, const BoardField& field, const QString& value, const std::string& space,
                        BoardFieldValue::Given given) {
        return QStringLiteral("INSERT INTO board_fields (board_id, position, field, value, space, given)"
                              " SELECT id, %1, %2, %3, %4, %5 FROM boards ORDER BY id")
            .arg(position)
            .arg(literal(field.name), value, literal(space), literal(fieldGivenName(given)));
    };
    QStringList steps{
        QStringLiteral("DELETE FROM board_fields"),   QStringLiteral("DELETE FROM field_names"),
        QStringLiteral("DELETE FROM list_values"),    QStringLiteral("DELETE FROM list_spaces"),
        QStringLiteral("DELETE FROM given_cursors"),  QStringLiteral("DELETE FROM given_returns"),
    };
    steps << row(0, bdaddr, QStringLiteral("identity"), bdaddr.space, BoardFieldValue::Given::New)
          << row(1, serial, serialOf, serial.space, BoardFieldValue::Given::New)
          << row(2, label, labelOf(QStringLiteral("id"), postgres), {}, BoardFieldValue::Given::Derived);
    for (const BoardField& field : fields)
        steps << QStringLiteral("INSERT INTO field_names (name) VALUES (%1)").arg(literal(field.name));
    steps << QStringLiteral("INSERT INTO list_values (space, value, list, slot, state, board_id)"
                            " SELECT %1, %2, %3, id - 1, %4, id FROM boards ORDER BY id")
                 .arg(literal(serial.space), serialOf, key, state);
    steps << QStringLiteral("INSERT INTO list_spaces (space, given, kept) VALUES (%1, %2, 0)")
                 .arg(literal(serial.space))
                 .arg(boards);
    // Both next_slot and taken get the board count. Slots count from 0, so 1000 boards use slots 0
    // to 999 and the cursor stands at slot 1000, which holds SN-1001.
    steps << QStringLiteral("INSERT INTO given_cursors (space, pool, next_slot, taken) VALUES (%1, %2, %3, %3)")
                 .arg(literal(serial.space), key)
                 .arg(boards);
    return steps;
}

// Runs the bulk statements over one named connection of its own, which the destructor closes
// whichever way fill() ends. The query is local to fill() and so is gone before that, as Qt wants
// no query alive when its connection is removed. Location and error are held by reference and must
// outlive the object.
class Filler {
public:
    Filler(const RecordLocation& location, std::string& error)
        : m_location(location), m_error(error), m_name(newConnectionName())
    {
    }
    ~Filler() { closeConnection(m_name); }

    bool fill(std::uint64_t boards)
    {
        const RecordError opened = openConnection(m_location, m_name, RecordAccess::ReadWrite);
        if (opened.failed()) {
            m_error = recordErrorText(opened);
            return false;
        }
        const bool postgres = m_location.kind == RecordLocation::Kind::PostgreSql;
        QSqlQuery query(connectionNamed(m_name));
        // Fast and unsafe while filling (nothing else has the record), the
        // record's own journal again at the end.
        const QStringList setUp = postgres ? QStringList{QStringLiteral("SET maintenance_work_mem = '1GB'"),
                                                         QStringLiteral("SET work_mem = '256MB'"),
                                                         QStringLiteral("SET synchronous_commit = off")}
                                           : QStringList{QStringLiteral("PRAGMA journal_mode = OFF"),
                                                         QStringLiteral("PRAGMA synchronous = OFF"),
                                                         QStringLiteral("PRAGMA cache_size = -1000000")};
        if (!run(query, setUp))
            return false;
        // The indexes of the boards and their fields, made again after the rows are in (cheaper
        // than keeping them up row by row), as the schema defined them.
        std::vector<std::pair<QString, QString>> indexes;
        // The definitions are read before anything is dropped, as dropping an index loses them.
        // Left out are the indexes behind constraints, which DROP INDEX refuses: the two primary
        // keys on PostgreSQL, and on SQLite the automatic indexes, whose sql is NULL.
        if (!query.exec(postgres ? QStringLiteral("SELECT indexname, indexdef FROM pg_indexes WHERE schemaname ="
                                                  " current_schema() AND tablename IN ('boards', 'board_fields') AND"
                                                  " indexname NOT IN ('boards_pkey', 'board_fields_pkey')")
                                 : QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND"
                                                  " tbl_name IN ('boards', 'board_fields') AND sql IS NOT NULL")))
            return failed(query);
        while (query.next())
            indexes.emplace_back(query.value(0).toString(), query.value(1).toString());
        // Ends the SELECT before the drops run; SQLite refuses to drop an index while a read is
        // still open on the connection.
        query.finish();
        QStringList drop, make;
        for (const auto& [name, sql] : indexes) {
            drop << QStringLiteral("DROP INDEX ") + name;
            make << sql;
        }
        // The order of the steps counts. Identities and fields select from boards, so the boards
        // go in first; the ledger and tallies come after the rows they are made from. No
        // transaction spans the steps, so a failure leaves the earlier ones in place and the
        // record is then only partly filled.
        QStringList steps = drop;
        steps << QStringLiteral("DELETE FROM board_tallies") << QStringLiteral("DELETE FROM identity_runs")
              << QStringLiteral("DELETE FROM identity_pools") << QStringLiteral("DELETE FROM identity_spaces");
        steps << insertBoards(boards, postgres);
        steps << QStringLiteral("INSERT INTO identities (space, value_key, value, pool, state, board_id)"
                                " SELECT identity_space, identity_key, identity, identity_pool,"
                                " CASE WHEN result = %1 THEN 'used' ELSE 'spent' END, id FROM boards ORDER BY id")
                     .arg(resultName(BoardResult::Passed));
        steps << insertFields(boards, postgres);
        // The rows brought their own ids, which doesn't move PostgreSQL's sequence. Without this
        // the next board inserted would be given id 1 again; after it, the next id is boards + 1.
        if (postgres)
            steps << QStringLiteral("SELECT setval(pg_get_serial_sequence('boards', 'id'), %1)").arg(boards);
        steps << make;
        steps << fillIdentityLedger();
        steps << fillBoardTallies();
        // Statistics are taken last, when rows and indexes are all in place. VACUUM can't run
        // inside a transaction block, nor can SQLite switch to WAL within one, so these steps
        // can't simply be wrapped in a transaction. PostgreSQL's settings end with the session and
        // need no undoing.
        steps << (postgres ? QStringList{QStringLiteral("VACUUM ANALYZE")}
                           : QStringList{QStringLiteral("ANALYZE"), QStringLiteral("PRAGMA journal_mode = WAL")});
        return run(query, steps);
    }

private:
    bool run(QSqlQuery& query, const QStringList& statements)
    {
        for (const QString& statement : statements) {
            if (!query.exec(statement))
                return failed(query);
            query.finish();
        }
        return true;
    }
    // Returns false in every case, so a caller can report and leave in one statement. Just the
    // first 160 characters of the SQL are quoted, since the bulk inserts run far longer.
    bool failed(const QSqlQuery& query)
    {
        m_error = databaseWords(query.lastError()) + " (in: " + query.lastQuery().left(160).toStdString() + ")";
        return false;
    }

    const RecordLocation& m_location;
    std::string& m_error;
    QString m_name;
};

}  // namespace

IdentityPool fillPool()
{
    // Has to agree with the bdaddr definition in kFieldDefinitions; fillRecord compares the two
    // keys before it writes anything.
    return IdentityPool{"nvds", 0x10, 4, 1, 0xFFFFFFFF, kDefaultIdentitySpace};
}

const std::vector<BoardField>& fillFields()
{
    // Parsed once, at the first call, and then shared, so the reference stays valid for the rest
    // of the run. The order is that of kFieldDefinitions, and callers rely on it by index: 0 is
    // bdaddr, 1 serial, 2 label.
    static const std::vector<BoardField> fields = [] {
        std::vector<BoardField> parsed;
        for (const char* definition : kFieldDefinitions) {
            std::string error;
            std::optional<BoardField> field = parseBoardField(definition, error);
            // The definitions are constants in this program, so one that doesn't parse is a
            // programming error: it stops the process and isn't reported to the caller.
            if (!field) {
                std::fprintf(stderr, "halyard-bench: %s\n", error.c_str());
                std::abort();
            }
            parsed.push_back(std::move(*field));
        }
        return parsed;
    }();
    return fields;
}

ValueList fillList(std::uint64_t boards)
{
    // A copy, so that the generated values don't end up in the shared fields. For 1000 boards it
    // receives SN-1 to SN-101000, which takes time and memory in proportion to the count at every
    // call.
    BoardField serial = fillFields()[1];
    const std::uint64_t count = boards + kFillListHeadroom;
    serial.listValues.reserve(count);
    for (std::uint64_t n = 1; n <= count; ++n)
        serial.listValues.push_back("SN-" + std::to_string(n));
    // Keyed as a station keys its list, with Qt's SHA-256 for the digest.
    const Sha256Function sha256 = [](std::span<const std::uint8_t> bytes) {
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
            QCryptographicHash::Sha256);
        Sha256 out{};
        std::copy(digest.begin(), digest.end(), out.begin());
        return out;
    };
    return fieldValueList(serial, sha256);
}

std::vector<BoardFieldValue> fillFieldValues(std::uint64_t identity, const std::string& serial)
{
    const std::vector<BoardField>& fields = fillFields();
    char label[16];
    // Ten characters and the closing zero fit the buffer, because the mask leaves at most six hex
    // digits.
    std::snprintf(label, sizeof label, "HAL-%06llX", static_cast<unsigned long long>(identity & 0xFFFFFF));
    return {
        {fields[0].name, fields[0].pool.valueText(identity), fields[0].space, BoardFieldValue::Given::New},
        {fields[1].name, serial, fields[1].space, BoardFieldValue::Given::New},
        {fields[2].name, label, {}, BoardFieldValue::Given::Derived},
    };
}

bool fillRecord(const RecordLocation& location, std::uint64_t boards, std::string& error)
{
    // Checked before the record is touched: the boards' identities come from fillPool() and their
    // bdaddr values are filed under the field's own space, so two different pools would give a
    // record that contradicts itself.
    if (fillFields()[0].pool.key() != fillPool().key()) {
        error = "the field bdaddr's pool " + fillFields()[0].pool.key() + " is not the identity's " + fillPool().key();
        return false;
    }
    {
        // The store makes the schema, at this program's version.
        SqlRecordStore store(location);
        // The block ends the store's life before the filler opens its own connection and changes
        // the journal mode.
        if (!store.open()) {
            error = recordErrorText(store.lastError());
            return false;
        }
    }
    {
        // The filler's block ends before the sync below, so its connection is closed by then. A
        // failed fill has already set error through the reference.
        Filler filler(location, error);
        if (!filler.fill(boards))
            return false;
    }
    // The fill wrote without syncing: its pages go to the disk now, so that
    // the first sync of a board after it does not pay for them.
    if (location.kind == RecordLocation::Kind::SqliteFile) {
        // A descriptor opened for reading is enough: fsync flushes the file's pages whichever
        // descriptor wrote them. It is closed even when the sync fails, and a failed open gives
        // the same error. PostgreSQL is skipped because its server looks after its own files.
        const int fd = ::open(location.path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced) {
            error = "cannot sync " + location.path;
            return false;
        }
    }
    return true;
}

}  // namespace halyard::bench
