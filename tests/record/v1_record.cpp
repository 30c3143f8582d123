// Records of schema version 1 and their upgrade (v1_record.h).
#include "tests/record/v1_record.h"

#include "production/board_columns.h"
#include "production/record_export.h"
#include "production/utc_time.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace halyard::test {

namespace {

// Pools A and B describe the same area and differ only in where their range ends, so both may give
// 1 to 100. That overlap is how the kept record came to hold the value 1 twice.
const IdentityPool kPoolA{"nvds", 0x10, 6, 1, 100};
const IdentityPool kPoolB{"nvds", 0x10, 6, 1, 200};
// Sixteen values at the very top of the unsigned 64-bit range. Read as signed numbers they would
// be negative, and one past the last wraps to 0, so this pool tests both edges.
const IdentityPool kPoolC{"data", 0x20, 8, 0xfffffffffffffff0ULL, 0xffffffffffffffffULL};
// The values the kept record has given (1 twice), and those it released.
const std::set<std::uint64_t> kGiven{1, 2, 3, 5, 0xfffffffffffffff0ULL};

// "id, station, port, ...": the columns version 1 had.
QString v1Columns()
{
    // The id is put in by hand; the loop adds the stored columns whose `since` is 1. The same list
    // serves the insert, the snapshot and the comparison, so their cells line up by index.
    QString list = QStringLiteral("id");
    for (const BoardColumn& column : boardColumns())
        if (column.stored() && column.since == 1)
            list += QStringLiteral(", ") + QString::fromLatin1(column.sqlName.data(), column.sqlName.size());
    return list;
}

// Values are compared as text, so a driver returning another numeric type makes no difference,
// while NULL stays distinct from an empty string.
std::string cell(const QVariant& value)
{
    return value.isNull() ? std::string("NULL") : value.toString().toStdString();
}

// Ranks the states for choosing between two rows of one value. Anything other than "used" or
// "spent", such as "reserved", counts as weakest.
int strength(const QString& state)
{
    return state == "used" ? 3 : state == "spent" ? 2 : 1;
}

// Only text ended by a newline counts as a line: "a\nb\n" gives a and b, but "a\nb" gives only a.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> all;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        all.push_back(text.substr(start, end - start));
    return all;
}

std::string fileText(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    // The function returns a value, so ASSERT cannot be used here. If the open fails, the empty
    // text makes the line counts of the caller differ as well.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll().toStdString();
}

// A reservation belongs to a board, so each call starts a new one first. If that fails the test is
// marked failed and a default reservation comes back.
IdentityReservation reserveFor(SqlRecordStore& store, const IdentityPool& pool, const std::string& station)
{
    BoardRecord board;
    board.station = station;
    board.port = "ttyTEST";
    board.startedUtc = utcText(utcNowMs());
    const auto id = store.startBoard(board);
    EXPECT_TRUE(id) << store.errorString();
    return id ? store.reserveIdentity(*id, pool) : IdentityReservation{};
}

// This takes the value for good, so the order of calls matters: each expected number depends on
// the reservations made before it.
void expectReserved(SqlRecordStore& store, const IdentityPool& pool, std::uint64_t value)
{
    const IdentityReservation reservation = reserveFor(store, pool, "after-upgrade");
    EXPECT_EQ(reservation.status, IdentityReservation::Status::Reserved) << store.errorString();
    EXPECT_EQ(reservation.value, value) << pool.key();
}

void expectExhausted(SqlRecordStore& store, const IdentityPool& pool)
{
    EXPECT_EQ(reserveFor(store, pool, "after-upgrade").status, IdentityReservation::Status::Exhausted)
        << pool.key();
}

// The lowest `count` values of 1..100 that the kept record has not given.
std::vector<std::uint64_t> nextFreeValues(std::size_t count)
{
    // Skips what the kept record has given: a count of 3 yields 4, 6, 7. The loop has no upper
    // bound of its own; a count above 96 would run past the range of pool A.
    std::vector<std::uint64_t> values;
    for (std::uint64_t v = 1; values.size() < count; ++v)
        if (!kGiven.contains(v))
            values.push_back(v);
    return values;
}

void expectUpgradedOnce(RawRecord& raw)
{
    // The row count matters as much as the number: an upgrade that added a version row beside the
    // old one would fail here.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM schema_version").toInt(), 1);
    EXPECT_EQ(raw.value("SELECT version FROM schema_version").toInt(), kRecordSchemaVersion);
}

}  // namespace

std::string v1FixturePath()
{
    // HALYARD_RECORD_FIXTURES has to be defined by the build as a string literal, since
    // QStringLiteral takes nothing else.
    return QDir(QStringLiteral(HALYARD_RECORD_FIXTURES)).filePath(QStringLiteral("v1-record.sqlite")).toStdString();
}

std::string v1FixtureExport(const char* suffix)
{
    return QDir(QStringLiteral(HALYARD_RECORD_FIXTURES)).filePath(QStringLiteral("v1-record.") + suffix).toStdString();
}

QStringList v1Schema(bool postgres)
{
    // As version 1 created it (its createSchema), word for word.
    const QString id = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    // To be run in this order: the index needs its table, and the version row needs
    // schema_version. The identities key is pool and slot, not value, which lets two pools hold
    // the same value.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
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
        QStringLiteral("CREATE TABLE identities ("
                       " pool TEXT NOT NULL, slot BIGINT NOT NULL, value TEXT NOT NULL,"
                       " state TEXT NOT NULL, board_id BIGINT,"
                       " PRIMARY KEY (pool, slot))"),
        QStringLiteral("INSERT INTO schema_version (version) VALUES (1)"),
    };
}

// `raw` must not have a boards table yet. A failed ASSERT leaves only this function, so a caller
// that must not go on has to check for the failure itself.
void writeV1Record(RawRecord& raw, const std::string& v1File)
{
    for (const QString& statement : v1Schema(raw.postgres()))
        ASSERT_TRUE(raw.exec(statement));
    RecordLocation kept;
    kept.path = v1File;
    RawRecord source(kept);
    // Builds one placeholder per cell, so three cells give "?, ?, ?". The ids are inserted
    // explicitly because identities.board_id refers to them.
    for (const RawRow& row : source.rows(QStringLiteral("SELECT %1 FROM boards ORDER BY id").arg(v1Columns())))
        ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO boards (%1) VALUES (%2)")
                                 .arg(v1Columns(), QStringLiteral("?, ").repeated(static_cast<int>(row.size()) - 1) + "?"),
                             row));
    for (const RawRow& row : source.rows(QStringLiteral("SELECT pool, slot, value, state, board_id FROM identities")))
        ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO identities (pool, slot, value, state, board_id)"
                                            " VALUES (?, ?, ?, ?, ?)"),
                             row));
    // A PostgreSQL record of version 1 counted its ids on from the last.
    if (raw.postgres()) {
        // Rows inserted with explicit ids do not advance a PostgreSQL sequence. Without this the
        // next board would be given id 1 and collide; with ten boards copied it gets 11.
        ASSERT_TRUE(raw.exec(QStringLiteral("SELECT setval('boards_id_seq', (SELECT MAX(id) FROM boards))")));
    }
}

// Take the snapshot before any store opens the record, because opening is what upgrades it.
V1Snapshot v1Snapshot(RawRecord& raw)
{
    V1Snapshot snapshot;
    snapshot.boards = raw.rows(QStringLiteral("SELECT %1 FROM boards ORDER BY id").arg(v1Columns()));
    snapshot.identities =
        raw.rows(QStringLiteral("SELECT pool, slot, value, state, board_id FROM identities ORDER BY pool, slot"));
    EXPECT_EQ(snapshot.boards.size(), 10u);
    // Six rows for five values, since 1 has a row under both A and B. Released values have no row.
    // The fixed counts also keep later comparisons from passing on an empty record.
    EXPECT_EQ(snapshot.identities.size(), 6u);
    return snapshot;
}

// The checks that only read come first. The reservations near the end add boards and identities,
// after which the comparisons with `before` would no longer hold.
void checkV1RecordUpgraded(const StoreMaker& make, RawRecord& raw, const V1Snapshot& before, RawRecord& fresh)
{
    const auto store = openedStore(make);
    ASSERT_TRUE(store);
    expectUpgradedOnce(raw);

    // Every row, every field of version 1 as it was.
    const std::vector<RawRow> boards = raw.rows(QStringLiteral("SELECT %1 FROM boards ORDER BY id").arg(v1Columns()));
    // Must stop here on a mismatch, because the loop indexes the old rows by the new row numbers.
    ASSERT_EQ(boards.size(), before.boards.size());
    for (std::size_t r = 0; r < boards.size(); ++r)
        for (std::size_t c = 0; c < boards[r].size(); ++c)
            EXPECT_EQ(cell(boards[r][c]), cell(before.boards[r][c])) << "row " << r << ", column " << c;
    // The new columns: the space where a row holds an identity, its key, no cause.
    for (const RawRow& row : raw.rows("SELECT identity, identity_space, identity_key, cause FROM boards ORDER BY id")) {
        EXPECT_TRUE(row[3].isNull());
        if (row[0].isNull()) {
            EXPECT_TRUE(row[1].isNull() && row[2].isNull());
            continue;
        }
        EXPECT_EQ(row[1].toString(), kDefaultIdentitySpace);
        const std::optional<std::uint64_t> value = parseHexText(row[0].toString().toStdString());
        ASSERT_TRUE(value);
        // The key is the value's form in a signed 64-bit column, so it is compared as a signed
        // number.
        EXPECT_EQ(row[2].toLongLong(), identityKey(*value)) << cell(row[0]);
    }

    // Each value once, in its strongest state, with the definition and
    // board of that state.
    std::map<std::uint64_t, RawRow> strongest;
    for (const RawRow& row : before.identities) {
        const std::uint64_t value = *parseHexText(row[2].toString().toStdString());
        // Value 1 is reserved under A and used under B; the used row wins whichever is read first,
        // so pool B and board 6 are expected. On equal strength the earlier row stays.
        if (!strongest.contains(value) || strength(row[3].toString()) > strength(strongest[value][3].toString()))
            strongest[value] = row;
    }
    const std::vector<RawRow> identities =
        raw.rows("SELECT space, value_key, value, pool, state, board_id FROM identities ORDER BY value_key");
    ASSERT_EQ(identities.size(), strongest.size());
    // The map runs in ascending unsigned order and the query in order of value_key, so walking
    // them together relies on identityKey keeping that order: 0xfffffffffffffff0 must sort after
    // 5.
    auto expected = strongest.begin();
    for (const RawRow& row : identities) {
        const RawRow& old = (expected++)->second;
        EXPECT_EQ(row[0].toString(), kDefaultIdentitySpace);
        EXPECT_EQ(row[1].toLongLong(), identityKey(*parseHexText(old[2].toString().toStdString())));
        EXPECT_EQ(cell(row[2]), cell(old[2]));
        EXPECT_EQ(cell(row[3]), cell(old[0]));
        EXPECT_EQ(cell(row[4]), cell(old[3]));
        EXPECT_EQ(cell(row[5]), cell(old[4]));
    }
    EXPECT_EQ(raw.value("SELECT state FROM identities WHERE value = '0x000000000001'").toString(), "used")
        << "1 was reserved by one definition and used by another";

    // The store reads what the version 1 program exported, member for
    // member, and the CSV keeps its columns first.
    const auto records = store->records();
    ASSERT_TRUE(records) << store->errorString();
    const std::vector<std::string> oldJson = lines(fileText(v1FixtureExport("jsonl")));
    ASSERT_EQ(records->size(), oldJson.size());
    for (std::size_t i = 0; i < oldJson.size(); ++i) {
        const QJsonObject old = QJsonDocument::fromJson(QByteArray::fromStdString(oldJson[i])).object();
        const QJsonObject now = QJsonDocument::fromJson(QByteArray::fromStdString(recordJson((*records)[i]))).object();
        // A line that does not parse gives an empty object, and the loop below would then compare
        // nothing and pass.
        ASSERT_FALSE(old.isEmpty());
        // Only the old members are walked, so new ones may be added. A member that has gone
        // missing reads as undefined, which differs even from an old null.
        for (auto member = old.begin(); member != old.end(); ++member)
            EXPECT_EQ(now.value(member.key()), member.value()) << "line " << i + 1 << ": " << member.key().toStdString();
        EXPECT_TRUE(now.value("cause").isNull());
        EXPECT_EQ(now.value("identity_space").toString(), old.value("identity").isNull() ? "" : kDefaultIdentitySpace);
    }
    const std::vector<std::string> oldCsv = lines(fileText(v1FixtureExport("csv")));
    const std::vector<std::string> nowCsv = lines(recordsCsv(*records));
    ASSERT_EQ(nowCsv.size(), oldCsv.size());
    // The extra comma proves that the last old column ends there and that new columns follow it:
    // old "a,b" matches "a,b,c" but not "a,bc".
    for (std::size_t i = 0; i < oldCsv.size(); ++i)
        EXPECT_EQ(nowCsv[i].substr(0, oldCsv[i].size() + 1), oldCsv[i] + ",") << nowCsv[i];

    // The value given twice is listed, with both of its rows.
    const auto duplicates = store->duplicateIdentities();
    ASSERT_TRUE(duplicates) << store->errorString();
    ASSERT_EQ(duplicates->size(), 1u);
    const IdentityDuplicate& duplicate = duplicates->front();
    EXPECT_EQ(duplicate.space, kDefaultIdentitySpace);
    EXPECT_EQ(duplicate.value, 1u);
    EXPECT_EQ(duplicate.width, 6u);
    // Board 1 only reserved the value and was interrupted; board 6 used it and passed. Both must
    // be listed, although the upgraded identities table keeps a single row for the value.
    EXPECT_EQ(duplicate.boardIds, (std::vector<std::int64_t>{1, 6}));
    ASSERT_EQ(duplicate.boards.size(), 2u);
    EXPECT_EQ(duplicate.boards[0].result, BoardResult::Interrupted);
    EXPECT_EQ(duplicate.boards[1].result, BoardResult::Passed);
    EXPECT_EQ(duplicate.boards[1].station, "line1-c");

    // What the space has given, seen from each definition.
    const auto spaceA = store->identitySpace(kPoolA);
    ASSERT_TRUE(spaceA) << store->errorString();
    // The five given are 1, 2, 3, 5 and 0xfffffffffffffff0. Four lie within 1 to 100, which leaves
    // 100 - 4 = 96. The highest covers the whole space and must be compared unsigned.
    EXPECT_EQ(spaceA->given, 5u);
    EXPECT_EQ(spaceA->givenInRange, 4u);
    EXPECT_EQ(spaceA->highest, 0xfffffffffffffff0ULL);
    EXPECT_EQ(spaceA->remaining(kPoolA), 96u);
    EXPECT_EQ(store->identitiesTaken(kPoolC), 1u);

    // No value it gave is given again, by any definition of the space; the
    // released ones are the next given.
    expectReserved(*store, kPoolA, 4);
    expectReserved(*store, kPoolA, 6);
    expectReserved(*store, kPoolB, 7);
    expectReserved(*store, IdentityPool{"nvds", 0x20, 2, 1, 9}, 8);  // another offset and width
    expectReserved(*store, kPoolC, 0xfffffffffffffff1ULL);
    expectReserved(*store, kPoolC, 0xfffffffffffffff2ULL);
    // The range 1 to 8 is full by now: 1, 2, 3 and 5 came from the old record, 4, 6, 7 and 8 from
    // the calls above. Starting the range at 0 leaves one value free.
    expectExhausted(*store, IdentityPool{"nvds", 0x10, 1, 1, 8});
    expectReserved(*store, IdentityPool{"nvds", 0x10, 1, 0, 8}, 0);
    // Another space has values of its own.
    IdentityPool serial = kPoolA;
    serial.space = "serial";
    expectReserved(*store, serial, 1);

    // The same schema as a record made new by this program.
    for (const char* table : {"boards", "identities", "schema_version"})
        EXPECT_EQ(raw.columns(table), fresh.columns(table)) << table;
    // Compared apart from the columns, where an index lost in rebuilding a table would not show.
    EXPECT_EQ(raw.indexes(), fresh.indexes());
}

void checkUpgradingAtOnce(const StoreMaker& make, RawRecord& raw, int stores)
{
    constexpr int kEach = 3;
    const std::vector<std::uint64_t> all = reserveAtOnce(make, kPoolA, stores, kEach);
    // The values must come back in ascending order and without gaps. Four stores taking three each
    // get 4 and 6 to 16. More than 32 stores would need more than the 96 values pool A has left.
    EXPECT_EQ(all, nextFreeValues(static_cast<std::size_t>(stores * kEach)));
    expectUpgradedOnce(raw);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM boards").toInt(), 10 + stores * kEach);
    // Counts on from 5, not 6, because the upgrade merges the two rows of value 1.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM identities").toInt(), 5 + stores * kEach);
}

void checkProcessesUpgradingAtOnce(const std::string& location, RawRecord& raw)
{
    constexpr int kEach = 5;
    const std::vector<std::uint64_t> all = reserveFromProcesses(location, kEach, "1", "100");
    // Two processes take five values each from 1 to 100, which gives 4 and 6 to 14, whichever
    // process upgrades the record.
    EXPECT_EQ(all, nextFreeValues(2 * kEach));
    expectUpgradedOnce(raw);
}

void checkFailedUpgradeChangesNothing(const StoreMaker& make, RawRecord& raw)
{
    // Read while the record is still version 1, to compare with after the failure.
    const std::set<std::string> columns = raw.columns("boards");
    // A table in the way of the upgrade's third step.
    ASSERT_TRUE(raw.exec("CREATE TABLE identities_v2 (planted INTEGER)"));
    {
        // The inner scope destroys this store before the planted table is dropped and another
        // store opens the record.
        const auto store = make();
        EXPECT_FALSE(store->open());
        EXPECT_EQ(store->lastError().kind, RecordError::Kind::Upgrade);
        EXPECT_EQ(store->errorString().rfind("cannot upgrade the record " + store->location().displayText() + ": ", 0),
                  0u)
            << store->errorString();
        // The message has to name the planted table, which shows that the upgrade failed on it and
        // not for some other reason.
        EXPECT_NE(store->errorString().find("identities_v2"), std::string::npos) << store->errorString();
    }
    EXPECT_EQ(raw.value("SELECT version FROM schema_version").toInt(), 1);
    EXPECT_EQ(raw.columns("boards"), columns) << "the columns added before the failure are gone again";
    // Asking for `slot` also shows that identities still has its version 1 layout, with both rows
    // of value 1 unmerged.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM identities WHERE slot >= 0").toInt(), 6);

    // Out of the way, the upgrade goes through.
    ASSERT_TRUE(raw.exec("DROP TABLE identities_v2"));
    EXPECT_TRUE(openedStore(make));
    expectUpgradedOnce(raw);
}

}  // namespace halyard::test
