// The production record in a PostgreSQL database shared by several stations,
// on a real server that each test starts in a temporary folder and stops.
#include "tests/record/postgres_cluster.h"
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
