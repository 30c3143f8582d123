// Leases on the shared record (SqlRecordStore::leaseIdentities and its
// kin): a journal's block of a space's values is given to nobody else,
// counts as given, goes back when returned, is taken again after the
// record lost it, and is a conflict once another board holds it. On an
// SQLite file and on a throwaway PostgreSQL server.
#include "record/sql_record_store.h"
#include "tests/record/postgres_cluster.h"
#include "tests/record/raw_record.h"
#include "tests/record/record_store_checks.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halyard::test {
namespace {

const IdentityPool kMac{"nvds", 0x10, 6, 0x100, 0x1ff, "mac"};
const IdentityPool kStepped{"nvds", 0x20, 2, 0x10, 0x40, "tag", 8};
const ValueList kSerials{"serial", "serials#1", {"S0", "S1", "S2", "S3", "S4", "S5"}};

BoardRecord boardOf(const char* station)
{
    BoardRecord b;
    b.station = station;
    b.port = "/dev/ttyUSB0";
    b.startedUtc = "2027-04-01T08:00:00.000Z";
    return b;
}

void checkLeases(const StoreMaker& make, const RecordLocation& location)
{
    const auto leaser = openedStore(make);
    const auto other = openedStore(make);
    ASSERT_TRUE(leaser && other);

    // A block of each kind: the lowest values the space has not given.
    const auto macs = leaser->leaseIdentities(kMac, "journal-a", 4);
    ASSERT_TRUE(macs) << leaser->errorString();
    EXPECT_EQ(*macs, (std::vector<std::uint64_t>{0x100, 0x101, 0x102, 0x103}));
    const auto tags = leaser->leaseIdentities(kStepped, "journal-a", 3);
    ASSERT_TRUE(tags) << leaser->errorString();
    EXPECT_EQ(*tags, (std::vector<std::uint64_t>{0x10, 0x18, 0x20}));
    const auto serials = leaser->leaseListValues(kSerials, "journal-a", 2);
    ASSERT_TRUE(serials) << leaser->errorString();
    EXPECT_EQ(*serials, (std::vector<std::size_t>{0, 1}));

    // Given as far as anyone else is concerned; not given to a board.
    const auto id = other->startBoard(boardOf("other"));
    ASSERT_TRUE(id) << other->errorString();
    EXPECT_EQ(other->reserveIdentity(*id, kMac).value, 0x104u);
    EXPECT_EQ(other->reserveIdentity(*id, kStepped).value, 0x28u);
    EXPECT_EQ(kSerials.values.at(other->reserveListValue(*id, kSerials).index), "S2");
    EXPECT_EQ(other->identitySpace(kMac)->given, 5u) << "leased values count as given";
    EXPECT_EQ(other->listSpace(kSerials)->given, 3u);
    EXPECT_EQ(other->identityGiven(kMac, 0x101), false) << "a leased value is on no board";
    EXPECT_EQ(other->identityGiven(kMac, 0x104), true);
    EXPECT_EQ(other->listValueGiven(kSerials, "S1"), false);

    // Returned: given again, lowest first; another holder's lease stays.
    EXPECT_TRUE(other->returnLeasedIdentities(kMac, "journal-b", *macs)) << "returns nothing it does not hold";
    EXPECT_EQ(other->identitySpace(kMac)->given, 5u);
    ASSERT_TRUE(leaser->returnLeasedIdentities(kMac, "journal-a", {0x101, 0x102, 0x103}));
    ASSERT_TRUE(leaser->returnLeasedIdentities(kStepped, "journal-a", {0x18}));
    ASSERT_TRUE(leaser->returnLeasedListValues("serial", "journal-a", {"S1"}));
    EXPECT_EQ(other->reserveIdentity(*id, kMac).value, 0x101u);
    EXPECT_EQ(other->reserveIdentity(*id, kStepped).value, 0x18u);
    EXPECT_EQ(kSerials.values.at(other->reserveListValue(*id, kSerials).index), "S1");

    // The record loses the rest of the lease (a promoted standby that
    // lacked it): re-asserted, it is leased again; once another board holds
    // a value, that is a conflict naming the board.
    {
        RawRecord raw(location);
        ASSERT_TRUE(raw.exec(QStringLiteral("DELETE FROM identities WHERE holder = 'journal-a'")));
        ASSERT_TRUE(raw.exec(QStringLiteral("DELETE FROM identity_runs WHERE space = 'mac'")));
        ASSERT_TRUE(raw.exec(QStringLiteral("DELETE FROM list_values WHERE holder = 'journal-a'")));
    }
    EXPECT_TRUE(leaser->reassertLeasedIdentities(kMac, "journal-a", {0x100})) << leaser->errorString();
    EXPECT_TRUE(leaser->reassertLeasedListValues("serial", kSerials.key, "journal-a", {{"S0", 0}}))
        << leaser->errorString();
    EXPECT_TRUE(leaser->reassertLeasedIdentities(kMac, "journal-a", {0x100})) << "twice is once";
    const auto next = other->reserveIdentity(*id, kMac);
    EXPECT_NE(next.value, 0x100u) << "re-asserted: given to nobody else";
    EXPECT_FALSE(leaser->reassertLeasedIdentities(kMac, "journal-a", {next.value}));
    const RecordError conflict = leaser->lastError();
    EXPECT_EQ(conflict.kind, RecordError::Kind::Conflict);
    EXPECT_EQ(conflict.pool, "mac");
    EXPECT_EQ(conflict.value, kMac.valueText(next.value));
    EXPECT_NE(conflict.detail.find("row " + std::to_string(*id)), std::string::npos) << conflict.detail;
    EXPECT_NE(conflict.detail.find("station other"), std::string::npos) << conflict.detail;
}

TEST(SqliteLeases, BlocksAreGivenToNobodyElseReturnedAndReasserted)
{
    QTemporaryDir folder;
    RecordLocation location;
    location.path = folder.filePath("leases.sqlite").toStdString();
    checkLeases([location] { return std::make_unique<SqlRecordStore>(location); }, location);
}

TEST(PostgresLeases, BlocksAreGivenToNobodyElseReturnedAndReasserted)
{
    if (PostgresCluster::binFolder().empty())
        GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): scripts/setup.sh installs it";
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.start()) << cluster.error();
    RecordLocation location;
    std::string error;
    ASSERT_TRUE(parseRecordLocation(cluster.url(), location, error)) << error;
    checkLeases([location] { return std::make_unique<SqlRecordStore>(location); }, location);
}

}  // namespace
}  // namespace halyard::test
