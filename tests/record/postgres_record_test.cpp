// The production record in a PostgreSQL database shared by several stations,
// on a real server that each test starts in a temporary folder and stops.
#include "record/record_reader.h"
#include "tests/record/postgres_cluster.h"
#include "tests/record/raw_record.h"
#include "tests/record/record_reading_checks.h"
#include "tests/record/record_store_checks.h"

#include <gtest/gtest.h>

namespace halyard::test {
namespace {

class PostgresRecord : public testing::Test {
protected:
    void SetUp() override
    {
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
                            "scripts/setup.sh installs it";
        ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
    }
    StoreMaker maker() const
    {
        return [url = m_cluster.url()] { return std::make_unique<SqlRecordStore>(location(url)); };
    }
    static RecordLocation location(const std::string& url)
    {
        RecordLocation location;
        std::string error;
        EXPECT_TRUE(parseRecordLocation(url, location, error)) << error;
        return location;
    }

    PostgresCluster m_cluster;
};

TEST_F(PostgresRecord, BoardsAndIdentities)
{
    checkBoardsAreCommittedStepByStep(maker());
    checkIdentityPool(maker());
    checkIdentitySpaces(maker());
    checkKilledStationLeavesInterruptedRow(maker(), m_cluster.url());
}

TEST_F(PostgresRecord, LedgerTalliesAndReader)
{
    checkLedgerFollowsModel(maker());
    checkTalliesFollowBoards(maker(), location(m_cluster.url()));
}

TEST_F(PostgresRecord, ReaderAndImport)
{
    checkReaderAndImport(maker(), location(m_cluster.url()));
    checkProofAndProvenanceKept(maker(), location(m_cluster.url()));
}

TEST_F(PostgresRecord, RoleThatMaySelectOnlyReadsEverything)
{
    {
        const auto station = openedStore(maker());
        ASSERT_TRUE(station);
        BoardRecord board = fullBoard("line1-a", 1, "2026-12-31T08:00:00.000Z");
        const auto id = station->startBoard(board);
        ASSERT_TRUE(id) << station->errorString();
        const IdentityPool pool{"nvds", 0x10, 6, 1, 100, "mac"};
        const IdentityReservation got = station->reserveIdentity(*id, pool);
        ASSERT_EQ(got.status, IdentityReservation::Status::Reserved) << station->errorString();
        ASSERT_TRUE(station->spendIdentity(pool, got.value));
        board.identity = got.value;
        board.identityWidth = pool.width;
        board.identityPool = pool.key();
        board.identitySpace = pool.space;
        ASSERT_TRUE(station->finishBoard(*id, board));
    }
    RawRecord admin(location(m_cluster.url()));
    ASSERT_TRUE(admin.exec("CREATE ROLE viewer LOGIN"));
    ASSERT_TRUE(admin.exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO viewer"));
    const std::string url = "postgresql://viewer@127.0.0.1:" + std::to_string(m_cluster.port()) + "/postgres";

    SqlRecordReader reader(location(url));
    ASSERT_TRUE(reader.open()) << reader.errorString();
    std::vector<BoardRecord> boards;
    ASSERT_TRUE(reader.forEachBoard({}, [&](const BoardRecord& b) {
        boards.push_back(b);
        return true;
    })) << reader.errorString();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].identity, 1u);
    const auto tallies = reader.tallies({});
    ASSERT_TRUE(tallies) << reader.errorString();
    ASSERT_EQ(tallies->size(), 1u);
    const auto spaces = reader.spaces();
    ASSERT_TRUE(spaces) << reader.errorString();
    ASSERT_EQ(spaces->size(), 1u);
    EXPECT_EQ(spaces->front().given, 1u);
    const auto found = reader.find(IdentityQuery{std::string("mac"), 1});
    ASSERT_TRUE(found) << reader.errorString();
    ASSERT_EQ(found->size(), 1u);
    const auto duplicates = reader.duplicateIdentities();
    ASSERT_TRUE(duplicates) << reader.errorString();

    // The same role cannot write, and the store says so.
    SqlRecordStore writer(location(url));
    EXPECT_FALSE(writer.open() && writer.startBoard(fullBoard("viewer", 1, "2026-12-31T09:00:00.000Z")));
    EXPECT_NE(writer.errorString().find("permission denied"), std::string::npos) << writer.errorString();
}

TEST_F(PostgresRecord, StationsReservingAtOnceGetDistinctValues)
{
    checkReservingAtOnce(maker(), 4, 25);
    checkProcessesReservingAtOnce(m_cluster.url(), 20);
}

TEST_F(PostgresRecord, ServerGoneStopsTheStationWithTheReason)
{
    const auto store = openedStore(maker());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->startBoard(BoardRecord{}));

    m_cluster.stop();
    EXPECT_FALSE(store->startBoard(BoardRecord{}));
    EXPECT_EQ(store->errorString().rfind("cannot write the record " + m_cluster.url() + ": ", 0), 0u)
        << store->errorString();
    EXPECT_EQ(store->lastError().kind, RecordError::Kind::Write);

    // Nobody listening: opening says so, and shows no password.
    SqlRecordStore absent(location(m_cluster.url()));
    EXPECT_FALSE(absent.open());
    EXPECT_EQ(absent.errorString().rfind("cannot open the record " + m_cluster.url() + ": ", 0), 0u)
        << absent.errorString();
    EXPECT_EQ(absent.errorString().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace halyard::test
