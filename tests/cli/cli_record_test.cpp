// halyard-cli record check: the identity values that more than one board's
// row holds in a space, on the kept record of the first schema version
// (which gave a value twice) and on a record of this version.
#include "record/sql_record_store.h"
#include "tests/cli/cli_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace halyard::test {
namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

TEST(CliRecordCheck, ListsEveryRowOfAValueGivenTwiceAndExitsOne)
{
    TempFolder dir;
    const std::string record = dir.path("v1.sqlite");
    std::filesystem::copy_file(std::filesystem::path(HALYARD_RECORD_FIXTURES) / "v1-record.sqlite", record);
    std::filesystem::permissions(record, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const CliResult r = runCli({"record", "check", "--record", q(record)});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "space     value           id  station  port          board  result       started_utc\n"
              "identity  0x000000000001  1   line1-a  /dev/ttyUSB0  1      interrupted  2026-12-16T05:10:00.123Z\n"
              "identity  0x000000000001  6   line1-c  ttyACM1       1      passed       2026-12-16T05:12:00.000Z\n");

    // The upgrade kept both rows: the export still shows them.
    const CliResult exported = runCli({"record", "export", "--record", q(record)});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(exported.outLines().size(), 11u);
}

TEST(CliRecordCheck, RecordWithoutAValueGivenTwiceExitsZero)
{
    TempFolder dir;
    const std::string record = dir.path("fresh.sqlite");
    {
        RecordLocation location;
        location.path = record;
        SqlRecordStore store(location);
        ASSERT_TRUE(store.open()) << store.errorString();
        BoardRecord board;
        board.station = "line1-a";
        board.startedUtc = "2026-12-16T05:10:00.123Z";
        for (int i = 0; i < 2; ++i) {
            const auto id = store.startBoard(board);
            ASSERT_TRUE(id);
            EXPECT_EQ(store.reserveIdentity(*id, IdentityPool{"nvds", 0, 2, 1, 9}).status,
                      IdentityReservation::Status::Reserved);
        }
    }
    const CliResult r = runCli({"record", "check", "--record", q(record)});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "no identity is held by more than one board\n");

    const CliResult missing = runCli({"record", "check", "--record", q(dir.path("none.sqlite"))});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "halyard-cli: no production record at " + dir.path("none.sqlite") + "\n");
}

}  // namespace
}  // namespace halyard::test
