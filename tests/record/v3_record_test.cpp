// The kept record of schema version 3 (fixtures/v3-record.sqlite, written by
// that program's own store; fixtures/v3-record-maker.cpp.txt is how), and
// its rows in a version 3 schema on a throwaway PostgreSQL server: read as
// they are with read rights only, then upgraded in place by a station, which
// goes on giving the values the old record had not given and keeps every
// proof and provenance a board of this version has.
//
// What it holds (eight boards of two stations, on 2027-01-11), space serial
// (data:0x20:6, 0x1000-0x1fff): 0x1000, 0x1001 used; 0x1002 spent (failed
// verify); a cancelled board gave 0x1003 back, the next board used it;
// 0x1004 spent by a station that stopped mid-board (interrupted); a board
// without identity passed, one never connected.
#include "production/board_columns.h"
#include "production/record_export.h"
#include "record/record_reader.h"
#include "record/sql_record_store.h"
#include "tests/record/field_record_checks.h"
#include "tests/record/kept_exports.h"
#include "tests/record/postgres_cluster.h"
#include "tests/record/raw_record.h"
#include "tests/record/record_reading_checks.h"
#include "tests/record/record_store_checks.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace halyard::test {
namespace {

const IdentityPool kSerial{"data", 0x20, 6, 0x1000, 0x1fff, "serial"};

RecordLocation locationOf(const std::string& text)
{
    RecordLocation location;
    std::string error;
    EXPECT_TRUE(parseRecordLocation(text, location, error)) << error;
    return location;
}

// Every board the reader reads, as the export writes them.
std::pair<std::string, std::string> exports(SqlRecordReader& reader)
{
    std::string csv = kRecordCsvHeader + "\n", jsonl;
    EXPECT_TRUE(reader.forEachBoard({}, [&](const BoardRecord& board) {
        csv += recordCsvLine(board) + "\n";
        jsonl += recordJson(board) + "\n";
        return true;
    })) << reader.errorString();
    return {csv, jsonl};
}

std::map<std::string, std::uint64_t> counts(const std::vector<BoardTally>& tallies)
{
    std::map<std::string, std::uint64_t> sums;
    for (const BoardTally& t : tallies)
        sums[t.station + " " + t.port + " " + t.hour + " " + boardResultName(t.result) + " " +
             failureCauseCode(t.cause)] += t.boards;
    return sums;
}

const std::map<std::string, std::uint64_t> kKeptTallies{
    {"line3-a /dev/ttyUSB0 2027-01-11T07 passed ", 1},
    {"line3-a /dev/ttyUSB0 2027-01-11T08 passed ", 2},
    {"line3-a /dev/ttyUSB0 2027-01-11T08 failed verify", 1},
    {"line3-a /dev/ttyUSB0 2027-01-11T08 cancelled cancelled", 1},
    {"line3-a /dev/ttyUSB1 2027-01-11T08 passed ", 1},
    {"line3-a /dev/ttyUSB1 2027-01-11T08 failed no-connection", 1},
    {"line3-b /dev/ttyACM0 2027-01-11T09 interrupted ", 1},
};

// The record as version 3 left it, read only.
void checkReadsAsKept(const RecordLocation& location)
{
    SqlRecordReader reader(location);
    ASSERT_TRUE(reader.open()) << reader.errorString();
    EXPECT_EQ(reader.schemaVersion(), 3);
    const auto [csv, jsonl] = exports(reader);
    EXPECT_EQ(csv, keptCsvNow(fileText(fixturePath("v3-record.csv")), 3));
    EXPECT_EQ(jsonl, keptJsonlNow(fileText(fixturePath("v3-record.jsonl")), 3));
    const auto tallies = reader.tallies({});
    ASSERT_TRUE(tallies) << reader.errorString();
    EXPECT_EQ(counts(*tallies), kKeptTallies);
    const auto found = reader.find(IdentityQuery{"serial", 0x1004});
    ASSERT_TRUE(found) << reader.errorString();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().state, "spent");
    ASSERT_EQ(found->front().boards.size(), 1u);
    EXPECT_EQ(found->front().boards.front().result, BoardResult::Interrupted);
}

// Opened by a station: upgraded to this version, its rows and counts as
// they were, the next value the lowest not given, and a board of this
// version kept whole beside the old ones.
void checkUpgraded(const RecordLocation& location, RawRecord& raw)
{
    {
        SqlRecordStore store(location);
        ASSERT_TRUE(store.open()) << store.errorString();
        EXPECT_EQ(raw.value("SELECT version FROM schema_version").toInt(), kRecordSchemaVersion);
        for (const BoardColumn& column : boardColumns())
            if (column.since == 4)
                EXPECT_TRUE(raw.exec(QStringLiteral("SELECT %1 FROM boards WHERE id = 1")
                                         .arg(QString::fromLatin1(column.sqlName.data(),
                                                                  static_cast<qsizetype>(column.sqlName.size())))))
                    << column.sqlName;

        SqlRecordReader reader(location);
        ASSERT_TRUE(reader.open()) << reader.errorString();
        EXPECT_EQ(reader.schemaVersion(), kRecordSchemaVersion);
        const auto [csv, jsonl] = exports(reader);
        EXPECT_EQ(csv, keptCsvNow(fileText(fixturePath("v3-record.csv")), 3));
        EXPECT_EQ(jsonl, keptJsonlNow(fileText(fixturePath("v3-record.jsonl")), 3));
        const auto tallies = reader.tallies({});
        ASSERT_TRUE(tallies) << reader.errorString();
        EXPECT_EQ(counts(*tallies), kKeptTallies);

        BoardRecord next;
        next.station = "line3-c";
        next.port = "/dev/ttyUSB9";
        next.startedUtc = "2027-01-12T08:00:00.000Z";
        const auto id = store.startBoard(next);
        ASSERT_TRUE(id) << store.errorString();
        const IdentityReservation got = store.reserveIdentity(*id, kSerial);
        ASSERT_EQ(got.status, IdentityReservation::Status::Reserved) << store.errorString();
        EXPECT_EQ(got.value, 0x1005u) << "0x1000-0x1004 were given by version 3";
        ASSERT_TRUE(store.releaseIdentity(kSerial, got.value));
    }
    checkProofAndProvenanceKept([location] { return std::make_unique<SqlRecordStore>(location); }, location);
}

class KeptVersion3Record : public testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_folder.filePath("v3.sqlite").toStdString();
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixturePath("v3-record.sqlite")), QString::fromStdString(m_path)));
        QFile::setPermissions(QString::fromStdString(m_path), QFile::ReadOwner | QFile::WriteOwner);
        m_location.path = m_path;
    }

    QTemporaryDir m_folder;
    std::string m_path;
    RecordLocation m_location;
};

TEST_F(KeptVersion3Record, ReadsAsThatProgramExportedItWithoutBeingUpgraded)
{
    checkReadsAsKept(m_location);
    EXPECT_EQ(fileText(m_path), fileText(fixturePath("v3-record.sqlite"))) << "reading changed nothing";
}

TEST_F(KeptVersion3Record, OpensUpgradedAndKeepsEveryProofOfItsNewBoards)
{
    RawRecord raw(m_location);
    checkUpgraded(m_location, raw);
}

// The tables of the kept file, copied row for row into a record on the
// server that holds version 3's schema: made at this version, then what
// versions 5 and 4 added dropped again (a version 3 record has the same
// tables, columns and indexes otherwise).
class PostgresVersion3Record : public testing::Test {
protected:
    void SetUp() override
    {
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
                            "scripts/setup.sh installs it";
        ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
        m_location = locationOf(m_cluster.url());
        {
            SqlRecordStore made(m_location);
            ASSERT_TRUE(made.open()) << made.errorString();
        }
        RawRecord server(m_location);
        undoVersion5(server);
        for (const BoardColumn& column : boardColumns())
            if (column.stored() && column.since == 4)
                ASSERT_TRUE(server.exec(QStringLiteral("ALTER TABLE boards DROP COLUMN %1")
                                            .arg(QString::fromLatin1(column.sqlName.data(),
                                                                     static_cast<qsizetype>(column.sqlName.size())))));
        ASSERT_TRUE(server.exec(QStringLiteral("UPDATE schema_version SET version = 3")));

        const QString kept = m_folder.filePath("v3.sqlite");
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixturePath("v3-record.sqlite")), kept));
        QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner);
        RawRecord file(locationOf(kept.toStdString()));
        for (const char* table : {"boards", "identities", "identity_spaces", "identity_pools", "identity_runs",
                                  "board_tallies", "board_totals"}) {
            SCOPED_TRACE(table);
            const std::vector<RawRow> names = file.rows(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
            QStringList columns, marks;
            for (const RawRow& name : names) {
                columns << name.at(0).toString();
                marks << QStringLiteral("?");
            }
            ASSERT_FALSE(columns.isEmpty());
            for (const RawRow& row : file.rows(QStringLiteral("SELECT %1 FROM %2").arg(columns.join(", "), table)))
                ASSERT_TRUE(server.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                            .arg(table, columns.join(", "), marks.join(", ")),
                                        row));
        }
        ASSERT_TRUE(server.exec(QStringLiteral(
            "SELECT setval(pg_get_serial_sequence('boards', 'id'), (SELECT MAX(id) FROM boards))")));
    }

    PostgresCluster m_cluster;
    QTemporaryDir m_folder;
    RecordLocation m_location;
};

TEST_F(PostgresVersion3Record, ReadsAsKeptThenOpensUpgraded)
{
    checkReadsAsKept(m_location);
    RawRecord raw(m_location);
    checkUpgraded(m_location, raw);
}

}  // namespace
}  // namespace halyard::test
