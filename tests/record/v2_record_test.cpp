// The kept record of schema version 2 (fixtures/v2-record.sqlite, written by
// that program's own store; fixtures/v2-record-maker.cpp.txt is how): read
// as it is with read rights only, then upgraded in place by a station, which
// goes on giving the values the old record had not given.
//
// What it holds (twelve boards of two stations, on 2026-12-20):
//   space identity: definition A (nvds:0x10:6, 1-100) gave 1 (used), 2
//     (spent, failed), 3 released by a cancelled board and given again
//     (used), 4 (spent, its station killed: the row reads interrupted);
//     definition B (50-60) gave 50 (used), 51 released (failed before the
//     erase).
//   space mac: 0xfffffffffffffff0 (used), ...f1 (spent), 0 (used: the lowest
//     key there is).
//   boards without identity: failed (identify, no-connection), passed.
#include "production/record_export.h"
#include "record/record_reader.h"
#include "record/sql_record_store.h"
#include "tests/record/kept_exports.h"
#include "tests/record/record_store_checks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace halyard::test {
namespace {

std::string fixture(const char* name)
{
    return fixturePath(name);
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

// The boards counted per station, port, result and cause.
std::map<std::string, std::uint64_t> counts(const std::vector<BoardTally>& tallies)
{
    std::map<std::string, std::uint64_t> sums;
    for (const BoardTally& t : tallies)
        sums[t.station + " " + t.port + " " + t.hour + " " + boardResultName(t.result) + " " +
             failureCauseCode(t.cause)] += t.boards;
    return sums;
}

class KeptVersion2Record : public testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_folder.filePath("v2.sqlite").toStdString();
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture("v2-record.sqlite")), QString::fromStdString(m_path)));
        QFile::setPermissions(QString::fromStdString(m_path), QFile::ReadOwner | QFile::WriteOwner);
        m_location.path = m_path;
    }

    QTemporaryDir m_folder;
    std::string m_path;
    RecordLocation m_location;
};

TEST_F(KeptVersion2Record, ReadsAsThatProgramExportedItWithoutBeingUpgraded)
{
    SqlRecordReader reader(m_location);
    ASSERT_TRUE(reader.open()) << reader.errorString();
    EXPECT_EQ(reader.schemaVersion(), 2);
    const auto [csv, jsonl] = exports(reader);
    EXPECT_EQ(csv, keptCsvNow(fileText(fixture("v2-record.csv")), 2));
    EXPECT_EQ(jsonl, keptJsonlNow(fileText(fixture("v2-record.jsonl")), 2));
    const auto tallies = reader.tallies({});
    ASSERT_TRUE(tallies) << reader.errorString();
    const std::map<std::string, std::uint64_t> expected{
        {"line2-a /dev/ttyUSB0 2026-12-20T08 passed ", 2},
        {"line2-a /dev/ttyUSB0 2026-12-20T08 failed verify", 1},
        {"line2-a /dev/ttyUSB0 2026-12-20T08 cancelled cancelled", 1},
        {"line2-a /dev/ttyUSB1 2026-12-20T09 passed ", 1},
        {"line2-a /dev/ttyUSB1 2026-12-20T09 failed identify", 1},
        {"line2-a /dev/ttyUSB1 2026-12-20T09 failed no-connection", 1},
        {"line2-b /dev/ttyACM0 2026-12-20T09 passed ", 3},
        {"line2-b /dev/ttyACM0 2026-12-20T09 failed program", 1},
        {"line2-b /dev/ttyACM1 2026-12-20T10 interrupted ", 1},
    };
    EXPECT_EQ(counts(*tallies), expected);
    const auto spaces = reader.spaces();
    ASSERT_TRUE(spaces) << reader.errorString();
    ASSERT_EQ(spaces->size(), 2u);
    EXPECT_EQ((*spaces)[0].given, 5u);
    EXPECT_EQ((*spaces)[1].given, 3u);
    const auto found = reader.find(IdentityQuery{std::nullopt, 3});
    ASSERT_TRUE(found) << reader.errorString();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().state, "used");
    ASSERT_EQ(found->front().boards.size(), 1u);
    EXPECT_EQ(found->front().boards.front().board, 4u);
    reader.close();
    EXPECT_EQ(fileText(m_path), fileText(fixture("v2-record.sqlite"))) << "reading changed nothing";
}

TEST_F(KeptVersion2Record, OpensUpgradedCountsItsBoardsAndGivesOnlyValuesNotGiven)
{
    SqlRecordReader before(m_location);
    ASSERT_TRUE(before.open());
    const auto oldTallies = before.tallies({});
    ASSERT_TRUE(oldTallies);
    const TallyGrouping byFixture{true, true, false, false, true};
    const auto oldTotals = before.tallies({}, byFixture);
    ASSERT_TRUE(oldTotals);
    const auto oldSpaces = before.spaces();
    ASSERT_TRUE(oldSpaces);
    before.close();

    SqlRecordStore store(m_location);
    ASSERT_TRUE(store.open()) << store.errorString();
    SqlRecordReader reader(m_location);
    ASSERT_TRUE(reader.open()) << reader.errorString();
    EXPECT_EQ(reader.schemaVersion(), kRecordSchemaVersion);
    const auto [csv, jsonl] = exports(reader);
    EXPECT_EQ(csv, keptCsvNow(fileText(fixture("v2-record.csv")), 2));
    EXPECT_EQ(jsonl, keptJsonlNow(fileText(fixture("v2-record.jsonl")), 2));
    // The tallies made by the upgrade count what the old rows said.
    const auto tallies = reader.tallies({});
    ASSERT_TRUE(tallies);
    EXPECT_EQ(counts(*tallies), counts(*oldTallies));
    const auto totals = reader.tallies({}, byFixture);  // the whole record's totals, without hours
    ASSERT_TRUE(totals);
    EXPECT_EQ(counts(*totals), counts(*oldTotals));
    const auto spaces = reader.spaces();
    ASSERT_TRUE(spaces);
    ASSERT_EQ(spaces->size(), oldSpaces->size());
    for (std::size_t i = 0; i < spaces->size(); ++i) {
        EXPECT_EQ((*spaces)[i].space, (*oldSpaces)[i].space);
        EXPECT_EQ((*spaces)[i].given, (*oldSpaces)[i].given);
        EXPECT_EQ((*spaces)[i].highest, (*oldSpaces)[i].highest);
    }

    // The ledger made from the old values: each definition's next value is
    // the lowest its space has not given.
    struct Next {
        IdentityPool pool;
        std::optional<std::uint64_t> value;  // nothing: exhausted
    };
    const Next next[] = {
        {{"nvds", 0x10, 6, 1, 100}, 5},
        {{"nvds", 0x10, 6, 50, 60}, 51},
        {{"nvds", 0x10, 6, 1, 4}, std::nullopt},
        {{"data", 0x20, 8, 0, 10, "mac"}, 1},
        {{"data", 0x20, 8, 0xfffffffffffffff0ULL, 0xfffffffffffffff1ULL, "mac"}, std::nullopt},
        {{"data", 0x20, 8, 0xfffffffffffffff0ULL, 0xffffffffffffffffULL, "mac"}, 0xfffffffffffffff2ULL},
    };
    BoardRecord board;
    board.station = "line2-c";
    board.port = "/dev/ttyUSB9";
    board.startedUtc = "2026-12-31T08:00:00.000Z";
    for (const Next& n : next) {
        SCOPED_TRACE(n.pool.key() + " in " + n.pool.space);
        const auto id = store.startBoard(board);
        ASSERT_TRUE(id) << store.errorString();
        const IdentityReservation got = store.reserveIdentity(*id, n.pool);
        if (n.value) {
            ASSERT_EQ(got.status, IdentityReservation::Status::Reserved) << store.errorString();
            EXPECT_EQ(got.value, *n.value);
            ASSERT_TRUE(store.releaseIdentity(n.pool, got.value));
        } else {
            EXPECT_EQ(got.status, IdentityReservation::Status::Exhausted);
        }
    }
}

}  // namespace
}  // namespace halyard::test
