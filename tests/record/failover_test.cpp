// A station's record on a primary and a real streaming standby (made with
// pg_basebackup), named by one URI with both hosts: the primary stops, the
// standby is promoted, and the station's next calls fail as failures that
// may pass, then go on on the new primary; with a synchronous standby every
// value committed before is there, and none is given twice.
#include "record/record_connection.h"
#include "record/record_reader.h"
#include "tests/record/postgres_cluster.h"
#include "tests/record/raw_record.h"
#include "tests/record/record_store_checks.h"
#include "tests/support/tcp_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace halyard::test {
namespace {

using Kind = RecordError::Kind;

RecordLocation locationOf(const std::string& url)
{
    RecordLocation location;
    std::string error;
    EXPECT_TRUE(parseRecordLocation(url, location, error)) << error;
    return location;
}

const IdentityPool kPool{"nvds", 0x10, 6, 1, 1000, "mac"};

// One board's calls, as a station makes them: its row, its value reserved,
// spent and used, its row finished. The value, or nothing when a call failed.
std::optional<std::uint64_t> programBoard(SqlRecordStore& store, std::uint32_t number)
{
    BoardRecord board = fullBoard("line", number, "2027-01-01T08:00:00.000Z");
    const auto id = store.startBoard(board);
    if (!id)
        return std::nullopt;
    const IdentityReservation reserved = store.reserveIdentity(*id, kPool);
    if (reserved.status != IdentityReservation::Status::Reserved || !store.spendIdentity(kPool, reserved.value) ||
        !store.markIdentityUsed(kPool, reserved.value))
        return std::nullopt;
    board.result = BoardResult::Passed;
    board.endedUtc = "2027-01-01T08:00:05.000Z";
    board.identity = reserved.value;
    board.identityWidth = kPool.width;
    board.identityPool = kPool.key();
    board.identitySpace = kPool.space;
    if (!store.finishBoard(*id, board))
        return std::nullopt;
    return reserved.value;
}

// The call is made again, as a station does, until it works (or a minute passes).
std::optional<std::uint64_t> programBoardAgainAndAgain(SqlRecordStore& store, std::uint32_t number,
                                                       std::vector<Kind>& failures)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        if (const auto value = programBoard(store, number))
            return value;
        failures.push_back(store.lastError().kind);
        if (store.lastError().kind != Kind::Unavailable)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

class RecordFailover : public testing::Test {
protected:
    void SetUp() override
    {
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
        ASSERT_TRUE(m_primary.start()) << m_primary.error();
        ASSERT_TRUE(m_standby.makeStandby(m_primary, true)) << m_standby.error();
        // The primary waits for its synchronous standby from now on.
        RawRecord primary(locationOf(m_primary.url()));
        bool streaming = false;
        for (int i = 0; i < 300 && !streaming; ++i) {
            streaming = primary.value(QStringLiteral("SELECT COUNT(*) FROM pg_stat_replication"
                                                     " WHERE state = 'streaming' AND sync_state = 'sync'"))
                            .toInt() == 1;
            if (!streaming)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(streaming) << "the standby does not stream synchronously";
    }
    std::string bothHosts() const
    {
        return "postgresql://postgres@127.0.0.1:" + std::to_string(m_primary.port()) + ",127.0.0.1:" +
               std::to_string(m_standby.port()) + "/postgres?connect_timeout=2";
    }

    PostgresCluster m_primary;
    PostgresCluster m_standby;
};

TEST_F(RecordFailover, TheStationGoesOnOnThePromotedStandbyWithEveryCommittedValue)
{
    SqlRecordStore store(locationOf(bothHosts()));
    EXPECT_EQ(store.location().displayText(), "postgresql://postgres@127.0.0.1:" + std::to_string(m_primary.port()) +
                                                  ",127.0.0.1:" + std::to_string(m_standby.port()) +
                                                  "/postgres?connect_timeout=2");
    ASSERT_TRUE(store.open()) << store.errorString();
    std::set<std::uint64_t> given;
    for (std::uint32_t board = 1; board <= 5; ++board) {
        const auto value = programBoard(store, board);
        ASSERT_TRUE(value) << store.errorString();
        given.insert(*value);
    }
    // A station that names the standby alone may read, but its writes are
    // refused for now, as a failure that may pass.
    SqlRecordStore onTheStandby(locationOf(m_standby.url()));
    ASSERT_TRUE(onTheStandby.open()) << onTheStandby.errorString();
    EXPECT_FALSE(onTheStandby.startBoard(fullBoard("standby", 1, "2027-01-01T08:00:00.000Z")));
    EXPECT_EQ(onTheStandby.lastError().kind, Kind::Unavailable) << onTheStandby.errorString();

    m_primary.stop();
    // No primary: the store's calls fail as failures that may pass.
    EXPECT_FALSE(programBoard(store, 6));
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();
    EXPECT_FALSE(programBoard(store, 6));
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();

    ASSERT_TRUE(m_standby.promote()) << m_standby.error();
    std::vector<Kind> failures;
    const auto sixth = programBoardAgainAndAgain(store, 6, failures);
    ASSERT_TRUE(sixth) << store.errorString();
    for (const Kind kind : failures)
        EXPECT_EQ(kind, Kind::Unavailable);
    EXPECT_EQ(given.count(*sixth), 0u) << "a value given before the failover is not given again";
    given.insert(*sixth);
    EXPECT_TRUE(onTheStandby.startBoard(fullBoard("standby", 1, "2027-01-01T08:00:00.000Z")))
        << onTheStandby.errorString();

    // The new primary holds every value and board, each once.
    SqlRecordReader reader(locationOf(m_standby.url()));
    ASSERT_TRUE(reader.open()) << reader.errorString();
    RawRecord raw(locationOf(m_standby.url()));
    std::set<std::uint64_t> held;
    for (const RawRow& row : raw.rows(QStringLiteral("SELECT value_key FROM identities WHERE space = 'mac'")))
        held.insert(identityFromKey(row[0].toLongLong()));
    EXPECT_EQ(held, given);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM boards WHERE station = 'line'")).toInt(), 6);
    const auto duplicates = reader.duplicateIdentities();
    ASSERT_TRUE(duplicates) << reader.errorString();
    EXPECT_TRUE(duplicates->empty());
}

// A proxy in front of the primary (a port forwarder, a load balancer) takes
// the connection and closes it once the primary is gone, which libpq does
// not take as a reason to try the next host: the station still finds the
// promoted standby named after it.
TEST_F(RecordFailover, AProxyLeftInFrontOfTheStoppedPrimaryDoesNotHideThePromotedStandby)
{
    TcpProxy proxy("127.0.0.1", m_primary.port());
    ASSERT_TRUE(proxy.start());
    const std::string url = "postgresql://postgres@127.0.0.1:" + std::to_string(proxy.port()) + ",127.0.0.1:" +
                            std::to_string(m_standby.port()) + "/postgres?connect_timeout=2";
    SqlRecordStore store(locationOf(url));
    ASSERT_TRUE(store.open()) << store.errorString();
    const auto first = programBoard(store, 1);
    ASSERT_TRUE(first) << store.errorString();

    m_primary.stop();
    EXPECT_FALSE(programBoard(store, 2));
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();
    ASSERT_TRUE(m_standby.promote()) << m_standby.error();
    std::vector<Kind> failures;
    const auto second = programBoardAgainAndAgain(store, 2, failures);
    ASSERT_TRUE(second) << store.errorString();
    EXPECT_NE(*second, *first);

    // A station opened now, with the proxy still first, goes to the new primary too.
    SqlRecordStore later(locationOf(url));
    ASSERT_TRUE(later.open()) << later.errorString();
    EXPECT_TRUE(programBoard(later, 3)) << later.errorString();
    RawRecord raw(locationOf(m_standby.url()));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM boards WHERE station = 'line'")).toInt(), 3);
}

}  // namespace
}  // namespace halyard::test
