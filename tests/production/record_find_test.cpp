// The table `record find` prints: a row per board row, one for a space that
// holds the value with no board row, widths and dashes.
#include "production/record_find.h"

#include <gtest/gtest.h>

namespace halyard {
namespace {

BoardRecord board(std::int64_t id, BoardResult result)
{
    BoardRecord record;
    record.id = id;
    record.station = "line1-a";
    record.port = "/dev/ttyUSB0";
    record.board = static_cast<std::uint32_t>(id);
    record.startedUtc = "2026-12-16T05:10:00.123Z";
    record.result = result;
    record.identity = 0x2a;
    record.identityWidth = 6;
    record.identitySpace = "mac";
    return record;
}

TEST(RecordFind, ARowPerBoardRowAndOneForASpaceWithoutABoard)
{
    BoardRecord failed = board(3, BoardResult::Failed);
    failed.cause = FailureCause::Erase;
    failed.endedUtc = "2026-12-16T05:10:02.000Z";
    failed.app = ImageFacts{"app.bin", 20480, 0xbeef};
    BoardRecord passed = board(9, BoardResult::Passed);
    passed.endedUtc = "2026-12-16T05:11:09.579Z";
    passed.app = ImageFacts{"app v2.bin", 20480, 0x0a0b};
    passed.nvds = ImageFacts{"board.nvds", 4096, 0x0001};

    const std::vector<FoundIdentity> found{
        {"mac", 0x2a, "used", "nvds:0x40:6:0x000000000001-0x0000000000ff", {failed, passed}},
        // Given by a definition of width 2, no board row names it (an import, a board still starting).
        {"serial", 0x2a, "reserved", "data:0x0:2:0x0001-0x00ff", {}},
    };
    EXPECT_EQ(foundIdentityTable(found),
              "space   value           state     id  station  port          board  result  cause  "
              "started_utc               ended_utc                 app                nvds               data\n"
              "mac     0x00000000002a  used      3   line1-a  /dev/ttyUSB0  3      failed  erase  "
              "2026-12-16T05:10:00.123Z  2026-12-16T05:10:02.000Z  app.bin 0xbeef     -                  -\n"
              "mac     0x00000000002a  used      9   line1-a  /dev/ttyUSB0  9      passed  -      "
              "2026-12-16T05:10:00.123Z  2026-12-16T05:11:09.579Z  app v2.bin 0x0a0b  board.nvds 0x0001  -\n"
              "serial  0x002a          reserved  -   -        -             -      -       -      "
              "-                         -                         -                  -                  -\n");
}

TEST(RecordFind, DashesForWhatIsNotThereAndNothingForNothingFound)
{
    // A board row holding a value its space does not (a record of the first
    // version gave values twice); a board under way has no end yet.
    const std::vector<FoundIdentity> held{{"identity", 0x1234, "", "", {board(1, BoardResult::Started)}}};
    EXPECT_EQ(foundIdentityTable(held),
              "space     value           state  id  station  port          board  result   cause  "
              "started_utc               ended_utc  app  nvds  data\n"
              "identity  0x000000001234  -      1   line1-a  /dev/ttyUSB0  1      started  -      "
              "2026-12-16T05:10:00.123Z  -          -    -     -\n");

    // A space row without a readable definition: as few bytes as hold the value.
    EXPECT_EQ(foundIdentityTable({{"identity", 0x10203, "spent", "", {}}}),
              "space     value     state  id  station  port  board  result  cause  started_utc  ended_utc  app  "
              "nvds  data\n"
              "identity  0x010203  spent  -   -        -     -      -       -      -            -          -    -     -\n");
    EXPECT_EQ(foundIdentityTable({}), "");
}

}  // namespace
}  // namespace halyard

namespace halyard {
namespace {

// A board found by a data field's value: a row per field that holds it, and
// every board's fields in its details.
TEST(RecordFind, BoardsByAFieldsValueWithTheirFields)
{
    BoardRecord board;
    board.id = 17;
    board.board = 3;
    board.station = "line5";
    board.port = "/dev/ttyUSB1";
    board.result = BoardResult::Passed;
    board.startedUtc = "2027-03-01T08:00:00.000Z";
    board.endedUtc = "2027-03-01T08:00:09.000Z";
    board.fields = {{"serial", "SN-7", "serials", BoardFieldValue::Given::Kept},
                    {"label", "SN-7", "", BoardFieldValue::Given::Derived},
                    {"mac", "0xc0ffee000001", "mac", BoardFieldValue::Given::New}};
    const std::string table = foundFieldTable("SN-7", {board});
    EXPECT_EQ(table.substr(0, table.find('\n')).substr(0, 20), "field   value  given");
    EXPECT_NE(table.find("\nserial  SN-7   kept   17  line5"), std::string::npos) << table;
    EXPECT_NE(table.find("\nlabel   SN-7   -      17  line5"), std::string::npos) << table;
    const std::string details = foundFieldDetails({board});
    EXPECT_TRUE(details.starts_with("\nboard 3 (id 17):\n  job: none\n")) << details;
    EXPECT_TRUE(details.ends_with("  read-back: -\n  serial: SN-7 (kept)\n  label: SN-7\n  mac: 0xc0ffee000001 (new)\n"))
        << details;
    EXPECT_EQ(foundFieldTable("SN-8", {board}), "");
}

// A definition with a step: its range and step read back from its key, and
// what is left counted in its values.
TEST(RecordQuery, SteppedDefinitionsKeyRangeAndLeft)
{
    EXPECT_EQ(poolRangeOfKey("nvds:0x10:2:0x0100-0x010e:step=2:be"), (std::pair<std::uint64_t, std::uint64_t>{0x100, 0x10e}));
    EXPECT_EQ(poolStepOfKey("nvds:0x10:2:0x0100-0x010e:step=2:be"), 2u);
    EXPECT_EQ(poolStepOfKey("nvds:0x10:2:0x0100-0x010e"), 1u);
    EXPECT_EQ(poolRangeOfKey("nvds:0x10:2:0x0100-0x010e:be"), (std::pair<std::uint64_t, std::uint64_t>{0x100, 0x10e}));
    RecordSpaceDefinition definition{"k", 3, 3, 0x100, 0x10e, 2};
    EXPECT_EQ(definition.left(), 5u);
}

}  // namespace
}  // namespace halyard
