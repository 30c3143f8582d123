// The kept record of schema version 4 (fixtures/v4-record.sqlite, written by
// that program's own store; fixtures/v4-record-maker.cpp.txt is how), and
// its rows in a version 4 schema on a throwaway PostgreSQL server: read as
// they are with read rights only, then upgraded in place by a station,
// which keeps every row, exports them as before and goes on giving the
// values the old record had not given, now with data fields.
//
// What it holds (seven boards of two stations, on 2027-02-03), space mac
// (nvds:0x10:6, 0xc0ffee000000-0xc0ffeeffffff): 000000, 000001 used; 000002
// spent (failed verify); a cancelled board gave 000003 back, the next board
// (with an OTA loader) used it; 000004 spent by a station that stopped
// mid-board (interrupted); a board without a job or identity passed.
#include "production/board_columns.h"
#include "production/record_export.h"
#include "record/record_reader.h"
#include "record/sql_record_store.h"
#include "tests/record/field_record_checks.h"
#include "tests/record/kept_exports.h"
#include "tests/record/postgres_cluster.h"
#include "tests/record/raw_record.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halyard::test {
namespace {

const IdentityPool kMac{"nvds", 0x10, 6, 0xc0ffee000000, 0xc0ffeeffffff, "mac"};

RecordLocation locationOf(const std::string& text)
{
    RecordLocation location;
    std::string error;
    EXPECT_TRUE(parseRecordLocation(text, location, error)) << error;
    return location;
}

// Every board the reader reads, as `record export` writes them.
std::pair<std::string, std::string> exports(SqlRecordReader& reader)
{
    const auto names = reader.fieldNames();
    EXPECT_TRUE(names) << reader.errorString();
    std::string csv = recordCsvHeader(names.value_or(std::vector<std::string>{})) + "\n", jsonl;
    EXPECT_TRUE(reader.forEachBoard({}, [&](const BoardRecord& board) {
        csv += recordCsvLine(board, *names) + "\n";
        jsonl += recordJson(board, *names) + "\n";
        return true;
    })) << reader.errorString();
    return {csv, jsonl};
}

void checkReadsAsKept(const RecordLocation& location)
{
    SqlRecordReader reader(location);
    ASSERT_TRUE(reader.open()) << reader.errorString();
    EXPECT_EQ(reader.schemaVersion(), 4);
    const auto [csv, jsonl] = exports(reader);
    EXPECT_EQ(csv, keptCsvNow(fileText(fixturePath("v4-record.csv")), 4));
    EXPECT_EQ(jsonl, keptJsonlNow(fileText(fixturePath("v4-record.jsonl")), 4));
    const auto found = reader.findFieldValue("0xc0ffee000001");
    ASSERT_TRUE(found) << reader.errorString();
    EXPECT_TRUE(found->empty()) << "a record before fields has none";
}

void checkUpgraded(const RecordLocation& location)
{
    SqlRecordStore store(location);
    ASSERT_TRUE(store.open()) << store.errorString();
    {
        SqlRecordReader reader(location);
        ASSERT_TRUE(reader.open()) << reader.errorString();
        EXPECT_EQ(reader.schemaVersion(), kRecordSchemaVersion);
        const auto [csv, jsonl] = exports(reader);
        EXPECT_EQ(csv, keptCsvNow(fileText(fixturePath("v4-record.csv")), 4));
        EXPECT_EQ(jsonl, keptJsonlNow(fileText(fixturePath("v4-record.jsonl")), 4));
    }
    const auto space = store.identitySpace(kMac);
    ASSERT_TRUE(space) << store.errorString();
    EXPECT_EQ(space->given, 5u);
    EXPECT_EQ(space->kept, 0u);
    EXPECT_EQ(store.identityGiven(kMac, 0xc0ffee000002), true) << "a value version 4 gave, for rework";

    // A board of this version: the next mac, a list's first value, fields.
    BoardRecord next;
    next.station = "line5-a";
    next.port = "/dev/ttyUSB3";
    next.startedUtc = "2027-02-04T08:00:00.000Z";
    const auto id = store.startBoard(next);
    ASSERT_TRUE(id) << store.errorString();
    const IdentityReservation mac = store.reserveIdentity(*id, kMac);
    ASSERT_EQ(mac.status, IdentityReservation::Status::Reserved) << store.errorString();
    EXPECT_EQ(mac.value, 0xc0ffee000005u) << "000000-000004 were given by version 4";
    const ValueList serials{"serials", "serials.txt", {"SN-100", "SN-101"}};
    const ValueReservation serial = store.reserveListValue(*id, serials);
    ASSERT_EQ(serial.status, ValueReservation::Status::Reserved) << store.errorString();
    EXPECT_EQ(serial.index, 0u);
    next.identity = mac.value;
    next.identityWidth = 6;
    next.identityPool = kMac.key();
    next.identitySpace = "mac";
    next.fields = {{"mac", kMac.valueText(mac.value), "mac", BoardFieldValue::Given::New},
                   {"serial", "SN-100", "serials", BoardFieldValue::Given::New}};
    next.result = BoardResult::Passed;
    next.endedUtc = "2027-02-04T08:00:09.000Z";
    ASSERT_TRUE(store.spendIdentity(kMac, mac.value) && store.spendListValue(serials, "SN-100"));
    ASSERT_TRUE(store.finishBoard(*id, next)) << store.errorString();

    SqlRecordReader reader(location);
    ASSERT_TRUE(reader.open()) << reader.errorString();
    const auto [csv, jsonl] = exports(reader);
    const std::string kept = keptCsvNow(fileText(fixturePath("v4-record.csv")), 4);
    const std::string header = kept.substr(0, kept.find('\n'));
    EXPECT_EQ(csv.substr(0, csv.find('\n')), header + ",mac,mac_given,serial,serial_given");
    // The old rows as before, the new columns empty; the new row holds them.
    std::string expected = header + ",mac,mac_given,serial,serial_given\n";
    for (std::size_t at = kept.find('\n') + 1; at < kept.size();) {
        const std::size_t end = kept.find('\n', at);
        expected += kept.substr(at, end - at) + ",,,,\n";
        at = end + 1;
    }
    ASSERT_TRUE(csv.starts_with(expected)) << csv;
    EXPECT_TRUE(csv.ends_with(",0xc0ffee000005,new,SN-100,new\n")) << csv;
    const auto found = reader.findFieldValue("SN-100");
    ASSERT_TRUE(found && found->size() == 1u) << reader.errorString();
    EXPECT_EQ(found->front().fields, next.fields);
}

class KeptVersion4Record : public testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_folder.filePath("v4.sqlite").toStdString();
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixturePath("v4-record.sqlite")), QString::fromStdString(m_path)));
        QFile::setPermissions(QString::fromStdString(m_path), QFile::ReadOwner | QFile::WriteOwner);
        m_location.path = m_path;
    }

    QTemporaryDir m_folder;
    std::string m_path;
    RecordLocation m_location;
};

TEST_F(KeptVersion4Record, ReadsAsThatProgramExportedItWithoutBeingUpgraded)
{
    checkReadsAsKept(m_location);
    EXPECT_EQ(fileText(m_path), fileText(fixturePath("v4-record.sqlite"))) << "reading changed nothing";
}

TEST_F(KeptVersion4Record, OpensUpgradedKeepsEveryRowAndGivesOnWithFields)
{
    checkUpgraded(m_location);
    RawRecord raw(m_location);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM boards")).toInt(), 8);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM identities")).toInt(), 6);
}

// The kept file's tables copied row for row into a record on the server
// that holds version 4's schema (made at this version, what version 5
// added dropped again).
class PostgresVersion4Record : public testing::Test {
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
        const QString kept = m_folder.filePath("v4.sqlite");
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixturePath("v4-record.sqlite")), kept));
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

TEST_F(PostgresVersion4Record, ReadsAsKeptThenOpensUpgraded)
{
    checkReadsAsKept(m_location);
    checkUpgraded(m_location);
}

}  // namespace
}  // namespace halyard::test
