// The line manager's report made from the record's tallies: the yield with
// cancelled, interrupted and boards under way apart, boards per hour, the
// causes most frequent first, the rows per station, fixture, image and hour
// (tallies of one key added up), the identities, and its text forms.
#include "production/record_report.h"

#include "production/text_table.h"

#include <gtest/gtest.h>

namespace halyard {
namespace {

// Builds one tally in a fixed hour, 08:00 to 08:30, with no images. Tests that need another hour,
// time span or image change the returned copy; the half hour enters the boards per hour they
// expect.
BoardTally tally(const std::string& station, const std::string& port, BoardResult result, std::uint64_t boards,
                 FailureCause cause = FailureCause::None)
{
    BoardTally t;
    t.station = station;
    t.port = port;
    t.hour = "2026-12-30T08";
    t.result = result;
    t.cause = cause;
    t.boards = boards;
    t.firstStartedUtc = "2026-12-30T08:00:00.000Z";
    t.lastEndedUtc = "2026-12-30T08:30:00.000Z";
    return t;
}

// Folds the tallies with the same add() call, in the order given, so a test can check totals
// without building a whole report.
ReportCounts countsOf(const std::vector<BoardTally>& tallies)
{
    ReportCounts counts;
    for (const BoardTally& t : tallies)
        counts.add(t);
    return counts;
}

TEST(ReportCounts, YieldOfTheBoardsWithAVerdictAndBoardsPerHour)
{
    struct Case {
        const char* what;
        std::vector<BoardTally> tallies;
        std::uint64_t boards;
        const char* yield;
        const char* perHour;
    };
    // Its end at 09:00 stretches the span of the default tallies from half an hour to a full one,
    // which makes the expected rate equal to the number of boards.
    BoardTally later = tally("s", "p", BoardResult::Failed, 1, FailureCause::Verify);
    later.hour = "2026-12-30T09";
    later.firstStartedUtc = "2026-12-30T08:50:00.000Z";
    later.lastEndedUtc = "2026-12-30T09:00:00.000Z";
    // Start and end coincide, so there is no time to divide by and the rate must read "-" although
    // a board was counted.
    BoardTally instant = tally("s", "p", BoardResult::Passed, 1);
    instant.lastEndedUtc = instant.firstStartedUtc;
    // Yield is passed over passed plus failed: 3 of 4 is 75.0%. The third case adds five boards
    // without a verdict, so the yield stays while the rate rises to 9 in one hour. Two cancelled
    // boards in half an hour give 4.0 per hour, but no yield.
    const Case cases[] = {
        {"nothing", {}, 0, "-", "-"},
        {"passed and failed, over an hour", {tally("s", "p", BoardResult::Passed, 3), later}, 4, "75.0%", "4.0"},
        {"cancelled, interrupted and under way are apart from the yield",
         {tally("s", "p", BoardResult::Passed, 3), later, tally("s", "p", BoardResult::Cancelled, 2, FailureCause::Cancelled),
          tally("s", "p", BoardResult::Interrupted, 1), tally("s", "p", BoardResult::Started, 2)},
         9, "75.0%", "9.0"},
        {"no verdict", {tally("s", "p", BoardResult::Cancelled, 2, FailureCause::Cancelled)}, 2, "-", "4.0"},
        {"no time between start and end", {instant}, 1, "100.0%", "-"},
    };
    for (const Case& c : cases) {
        const ReportCounts counts = countsOf(c.tallies);
        EXPECT_EQ(counts.boards(), c.boards) << c.what;
        EXPECT_EQ(counts.yieldText(), c.yield) << c.what;
        EXPECT_EQ(counts.boardsPerHourText(), c.perHour) << c.what;
    }
    // Takes the third case by its position, so inserting a case before it would change what is
    // checked here.
    const ReportCounts mixed = countsOf(cases[2].tallies);
    EXPECT_EQ(mixed.cancelled, 2u);
    EXPECT_EQ(mixed.interrupted, 1u);
    EXPECT_EQ(mixed.underWay, 2u);
    // The span runs from the earliest start to the latest end over all the tallies, not from those
    // of the first or last one added.
    EXPECT_EQ(mixed.firstStartedUtc, "2026-12-30T08:00:00.000Z");
    EXPECT_EQ(mixed.lastEndedUtc, "2026-12-30T09:00:00.000Z");
    // A cancelled board is no failure: its cause is not among them.
    EXPECT_EQ(causesText(mixed.causes()), "verify:1");
}

TEST(ReportCounts, CausesMostFrequentFirstTiesInTheTablesOrderUnknownLast)
{
    // No-connection comes from two ports, 3 and 2 boards, and must be added up to 5 before
    // sorting. The nine passed boards add no cause.
    const ReportCounts counts = countsOf({
        tally("s", "p", BoardResult::Failed, 2, FailureCause::Verify),
        tally("s", "p", BoardResult::Failed, 3, FailureCause::None),  // a row of an earlier version
        tally("s", "p", BoardResult::Failed, 2, FailureCause::Erase),
        tally("s", "p", BoardResult::Failed, 3, FailureCause::NoConnection),
        tally("s", "q", BoardResult::Failed, 2, FailureCause::NoConnection),
        tally("s", "p", BoardResult::Passed, 9),
    });
    // Sorted by count, so the three failures without a cause come before the pairs. Erase and
    // verify tie at 2, and erase comes first although verify was added earlier.
    EXPECT_EQ(counts.causes(), (std::vector<CauseCount>{{FailureCause::NoConnection, 5},
                                                         {FailureCause::None, 3},
                                                         {FailureCause::Erase, 2},
                                                         {FailureCause::Verify, 2}}));
    // A failure without a cause is written as "unknown", while an empty list gives "-", so the two
    // can be told apart.
    EXPECT_EQ(causesText(counts.causes()), "no-connection:5 unknown:3 erase:2 verify:2");
    EXPECT_EQ(causesText({}), "-");
    EXPECT_EQ(causeMeaningText(FailureCause::Verify), "the target's verify of the application");
    EXPECT_EQ(causeCodeText(FailureCause::NvdsReadback), "nvds-readback");
}

TEST(RecordReport, RowsPerStationFixtureImageAndHourWithRepeatedKeysAddedUp)
{
    // Takes the tally by value and returns the changed copy. An image passed as nullopt keeps its
    // default, and such a tally adds no row for that kind.
    auto withImages = [](BoardTally t, std::optional<ImageKey> app, std::optional<ImageKey> nvds,
                         std::optional<ImageKey> data) {
        if (app)
            t.app = *app;
        if (nvds)
            t.nvds = *nvds;
        if (data)
            t.data = *data;
        return t;
    };
    // The two app images share a file name and differ only in CRC-16, so grouping by name alone
    // would merge them.
    const ImageKey appA{"app.bin", 0x1111}, appB{"app.bin", 0x3333}, nvds{"board.nvds", 0x2222},
        data{"cal.dat", 0x4444};
    BoardTally laterHour = withImages(tally("line-2", "/dev/ttyUSB0", BoardResult::Passed, 1), appA, std::nullopt, data);
    laterHour.hour = "2026-12-30T10";
    // Given out of order, with line-2 first and one key twice, so the sorted rows and sums below
    // can't come from the input order.
    const std::vector<BoardTally> tallies{
        withImages(tally("line-2", "/dev/ttyUSB1", BoardResult::Passed, 2), appA, nvds, std::nullopt),
        withImages(tally("line-1", "/dev/ttyUSB0", BoardResult::Failed, 1, FailureCause::Program), appB, nvds,
                   std::nullopt),
        laterHour,
        // The same key again: added to the first.
        withImages(tally("line-2", "/dev/ttyUSB1", BoardResult::Passed, 3), appA, nvds, std::nullopt),
    };
    // This form takes a single list of tallies and makes both the tables and the hours from it;
    // the last argument holds the identity spaces, none here.
    const RecordReport report = makeRecordReport("r", {}, "2026-12-30T11:00:00.000Z", tallies, {});

    // 2 + 1 + 1 + 3 boards; the repeated key is added, not replaced.
    EXPECT_EQ(report.total.boards(), 7u);
    ASSERT_EQ(report.stations.size(), 2u);
    EXPECT_EQ(report.stations[0].station, "line-1");
    // Line-2 over both of its ports: 2 + 1 + 3.
    EXPECT_EQ(report.stations[1].counts.passed, 6u);

    // A fixture is a station with its port: /dev/ttyUSB0 occurs on both lines and gives two rows,
    // and line-2's /dev/ttyUSB1 is the third.
    ASSERT_EQ(report.fixtures.size(), 3u);
    EXPECT_EQ(report.fixtures[0].station + " " + report.fixtures[0].port, "line-1 /dev/ttyUSB0");
    EXPECT_EQ(report.fixtures[1].station + " " + report.fixtures[1].port, "line-2 /dev/ttyUSB0");
    // The two tallies of the same key, 2 + 3.
    EXPECT_EQ(report.fixtures[2].counts.passed, 5u);

    // Images by kind, file name and CRC-16: one file name, two images.
    ASSERT_EQ(report.images.size(), 4u);
    // Rows go by kind first, app before nvds before data, and then 0x1111 before 0x3333 for the
    // same file name. A board counts once for each image it carries, so these rows add up to 14
    // for 7 boards.
    EXPECT_EQ(report.images[0].kind, ImageKind::App);
    EXPECT_EQ(report.images[0].image, appA);
    EXPECT_EQ(report.images[0].counts.passed, 6u);
    EXPECT_EQ(report.images[1].image, appB);
    EXPECT_EQ(report.images[1].counts.failed, 1u);
    EXPECT_EQ(report.images[2].kind, ImageKind::Nvds);
    // The nvds image is shared by both stations: 2 + 1 + 3. The later board has none and is left
    // out.
    EXPECT_EQ(report.images[2].counts.boards(), 6u);
    EXPECT_EQ(report.images[3].kind, ImageKind::Data);
    EXPECT_EQ(report.images[3].counts.boards(), 1u);

    // Just the hours that have boards get a row; 09 lies between the two and is not filled in with
    // zeros.
    ASSERT_EQ(report.hours.size(), 2u);
    EXPECT_EQ(report.hours[0].hour, "2026-12-30T08");
    EXPECT_EQ(report.hours[0].counts.boards(), 6u);
    EXPECT_EQ(report.hours[1].hour, "2026-12-30T10");
}

// As the reader counts them for a report: the tables without hours, the
// hours without stations, ports, images or causes.
TEST(RecordReport, TablesAndHoursFromTalliesCountedApart)
{
    // The cleared hour marks a tally meant for the tables alone, as its boards are counted again
    // in the hours' own list.
    BoardTally tables = tally("line-1", "/dev/ttyUSB0", BoardResult::Passed, 5);
    tables.hour.clear();
    tables.app = {"app.bin", 0x1111};
    BoardTally failed = tally("line-1", "/dev/ttyUSB0", BoardResult::Failed, 1, FailureCause::Erase);
    failed.hour.clear();
    // Leaves station and port empty, and the cause at its default even for a failed board; just
    // the hour, result and count matter in this list.
    auto hour = [](const char* text, BoardResult result, std::uint64_t boards) {
        BoardTally t = tally("", "", result, boards);
        t.hour = text;
        return t;
    };
    // This form takes the table tallies and the hour tallies as two lists. Both describe the same
    // six boards, so adding them together would count each board twice.
    const RecordReport report = makeRecordReport(
        "r", {}, "t", {tables, failed},
        {hour("2026-12-30T09", BoardResult::Passed, 2), hour("2026-12-30T08", BoardResult::Passed, 3),
         hour("2026-12-30T09", BoardResult::Failed, 1)},
        {});
    // 5 + 1 from the first list; the 3 + 3 of the hours must not be added.
    EXPECT_EQ(report.total.boards(), 6u);
    ASSERT_EQ(report.fixtures.size(), 1u);
    // The cause can only come from the table tallies, since the hour tallies carry none.
    EXPECT_EQ(causesText(report.fixtures[0].counts.causes()), "erase:1");
    // The failed tally has no image, so the app image of the passed boards is the single row.
    ASSERT_EQ(report.images.size(), 1u);
    ASSERT_EQ(report.hours.size(), 2u);
    EXPECT_EQ(report.hours[0].hour, "2026-12-30T08");
    // Two tallies of the hour 09 are joined, 2 passed and 1 failed, which gives the yield of 2 in
    // 3 below.
    EXPECT_EQ(report.hours[1].counts.boards(), 3u);
    EXPECT_EQ(report.hours[1].counts.yieldText(), "66.7%");
}

TEST(RecordReport, SpacesByNameWithWhatEachDefinitionHasLeft)
{
    // After the key, a definition holds two counts and then the first and last value of its range.
    // What is left is the size of the range less the second count: 0x10-0x1f is 16 values, less 4
    // leaves 12.
    RecordSpace serial{"serial", 4, 0x13, {{"data:0x0:4:0x10-0x1f", 4, 4, 0x10, 0x1f}}};
    RecordSpace mac{"mac", 12, 0xc0ffee00000c,
                    {{"nvds:0x10:6:0xc0ffee000001-0xc0ffee00000a", 10, 10, 0xc0ffee000001, 0xc0ffee00000a},
                     {"nvds:0x10:6:0xc0ffee000005-0xc0ffee000014", 2, 7, 0xc0ffee000005, 0xc0ffee000014},
                     {"nvds:0x10:6:unreadable", 0, 0, std::nullopt, std::nullopt}}};
    const RecordReport report = makeRecordReport("r", {}, "t", {}, {serial, mac});
    ASSERT_EQ(report.spaces.size(), 2u);
    // Sorted by name, although serial was passed in first.
    EXPECT_EQ(report.spaces[0].space, "mac");
    // All ten values of the range are given, so this is a true zero, unlike the definition with no
    // readable range, which has no number at all.
    EXPECT_EQ(report.spaces[0].definitions[0].left(), 0u);
    EXPECT_EQ(report.spaces[0].definitions[1].left(), 9u);  // 16 in its range, 7 of them given by either
    EXPECT_EQ(report.spaces[0].definitions[2].left(), std::nullopt);
    EXPECT_EQ(report.spaces[1].definitions[0].left(), 12u);
}

TEST(RecordReport, FilterInWords)
{
    // Empty parts are left out and the rest joined by commas in a fixed order: since, until,
    // station. With nothing set, the text still says what was counted.
    EXPECT_EQ(recordFilterText({}), "every board");
    EXPECT_EQ(recordFilterText({"2026-12-30T06:00:00.000Z", "", ""}), "since 2026-12-30T06:00:00.000Z");
    EXPECT_EQ(recordFilterText({"2026-12-30T06:00:00.000Z", "2026-12-30T14:00:00.000Z", "line-1"}),
              "since 2026-12-30T06:00:00.000Z, until 2026-12-30T14:00:00.000Z, station line-1");
    EXPECT_EQ(recordFilterText({"", "", "line-1"}), "station line-1");
}

// The summary as it was (one row per station and port, "(all)" per station)
// but for what the record now tells apart: a cancelled board is no longer
// counted against the yield, boards under way are counted as such, and
// each row names its failures' causes.
TEST(RecordSummaryTable, YieldPerStationAndFixtureWithUnderWayAndCauses)
{
    // The same fixture and cause in another hour is a separate tally; the summary has no hours, so
    // it must add the two up to verify:2.
    BoardTally laterVerify = tally("line1-a", "ttyUSB1", BoardResult::Failed, 1, FailureCause::Verify);
    laterVerify.hour = "2026-12-30T09";
    // The stations and fixtures are mixed on purpose, so the grouping and order of the rows have
    // to come from the report.
    const std::vector<BoardTally> tallies{
        tally("line1-b", "ttyUSB0", BoardResult::Passed, 1),
        tally("line1-a", "ttyUSB1", BoardResult::Failed, 1, FailureCause::Verify),
        tally("line1-a", "ttyUSB0", BoardResult::Passed, 1),
        tally("line1-a", "ttyUSB0", BoardResult::Passed, 1),
        tally("line1-a", "ttyUSB0", BoardResult::Cancelled, 1, FailureCause::Cancelled),
        tally("line1-a", "ttyUSB1", BoardResult::Interrupted, 1),
        tally("line1-a", "ttyUSB1", BoardResult::Started, 1),
        tally("line1-a", "ttyUSB1", BoardResult::Failed, 1, FailureCause::Erase),
        laterVerify,
        tally("line1-c", "ttyACM0", BoardResult::Started, 1),
    };
    const RecordReport report = makeRecordReport("r", {}, "t", tallies, {});
    // Each station's "(all)" row follows its fixtures, even when there is just one. For line1-a it
    // is worked out from the sums, 2 passed of 5 with a verdict or 40.0%, not averaged from 100.0%
    // and 0.0%. A station with only a board under way shows "-" for its yield.
    EXPECT_EQ(recordSummaryTable(report),
              "station  port     boards  passed  failed  cancelled  interrupted   yield  under_way  causes\n"
              "line1-a  ttyUSB0       3       2       0          1            0  100.0%          0  -\n"
              "line1-a  ttyUSB1       5       0       3          0            1    0.0%          1  verify:2 erase:1\n"
              "line1-a  (all)         8       2       3          1            1   40.0%          1  verify:2 erase:1\n"
              "line1-b  ttyUSB0       1       1       0          0            0  100.0%          0  -\n"
              "line1-b  (all)         1       1       0          0            0  100.0%          0  -\n"
              "line1-c  ttyACM0       1       0       0          0            0       -          1  -\n"
              "line1-c  (all)         1       0       0          0            0       -          1  -\n");
    // Without tallies the header is still printed, with each column only as wide as its title.
    EXPECT_EQ(recordSummaryTable(makeRecordReport("r", {}, "t", {}, {})),
              "station  port  boards  passed  failed  cancelled  interrupted  yield  under_way  causes\n");
}

TEST(RecordReportText, EverySectionAsATable)
{
    BoardTally passed = tally("line-1", "/dev/ttyUSB0", BoardResult::Passed, 9);
    passed.app = {"app.bin", 0xbeef};
    BoardTally failed = tally("line-1", "/dev/ttyUSB0", BoardResult::Failed, 1, FailureCause::Verify);
    failed.app = {"app.bin", 0xbeef};
    failed.hour = "2026-12-30T09";
    // Moves the last end to 10:00, so the whole span is two hours and ten boards give the 5.0 per
    // hour shown in each section that has a rate.
    failed.firstStartedUtc = "2026-12-30T09:00:00.000Z";
    failed.lastEndedUtc = "2026-12-30T10:00:00.000Z";
    // The range 0x1-0x64 holds 100 values; less the 10 given, 90 are left.
    RecordSpace mac{"mac", 10, 0x0a, {{"nvds:0x10:6:0x1-0x64", 10, 10, 0x1, 0x64}}};
    RecordFilter filter;
    // Appears in words on the "boards" line of the heading.
    filter.station = "line-1";
    const RecordReport report =
        makeRecordReport("/tmp/record.sqlite", filter, "2026-12-30T10:05:00.000Z", {passed, failed}, {mac});
    // The share of a cause is taken from the failures, not from all boards: one of one is 100.0%.
    // In the identities, the "(all)" row carries the kept count and the highest value, and what is
    // left is shown per definition.
    EXPECT_EQ(recordReportText(report),
              "Production report\n"
              "record       /tmp/record.sqlite\n"
              "boards       station line-1\n"
              "made         2026-12-30T10:05:00.000Z\n"
              "first start  2026-12-30T08:00:00.000Z\n"
              "last end     2026-12-30T10:00:00.000Z\n"
              "\n"
              "Totals\n"
              "boards  passed  failed  cancelled  interrupted  under_way  yield  boards/hour\n"
              "    10       9       1          0            0          0  90.0%          5.0\n"
              "\n"
              "Stations\n"
              "station  boards  passed  failed  cancelled  interrupted  under_way  yield  boards/hour\n"
              "line-1       10       9       1          0            0          0  90.0%          5.0\n"
              "\n"
              "Fixtures\n"
              "station  port          boards  passed  failed  cancelled  interrupted  under_way  yield  boards/hour\n"
              "line-1   /dev/ttyUSB0      10       9       1          0            0          0  90.0%          5.0\n"
              "\n"
              "Images\n"
              "image  file     crc16   boards  passed  failed  cancelled  interrupted  under_way  yield  boards/hour\n"
              "app    app.bin  0xbeef      10       9       1          0            0          0  90.0%          5.0\n"
              "\n"
              "Failures by cause\n"
              "cause   boards   share  meaning\n"
              "verify       1  100.0%  the target's verify of the application\n"
              "\n"
              "Hours\n"
              "hour (UTC)     boards  passed  failed   yield\n"
              "2026-12-30T08       9       9       0  100.0%\n"
              "2026-12-30T09       1       0       1    0.0%\n"
              "\n"
              "Identities\n"
              "space  definition            given  kept  left  highest\n"
              "mac    (all)                    10     0     -      0xa\n"
              "mac    nvds:0x10:6:0x1-0x64     10          90\n");
}

TEST(TextTable, TextColumnsAtTheEndAreLeftAligned)
{
    // The two numbers say how many columns at the start and at the end are left-aligned; those
    // between are right-aligned. A left-aligned last column is not padded, so lines have no
    // trailing spaces.
    EXPECT_EQ(alignedTable({{"name", "n", "note"}, {"a", "12", "x"}, {"bb", "3", "longer"}}, 1, 1),
              "name   n  note\n"
              "a     12  x\n"
              "bb     3  longer\n");
    // Without the second number the last column is right-aligned too: "x" is moved to the end of
    // the four characters of "note".
    EXPECT_EQ(alignedTable({{"name", "n", "note"}, {"a", "12", "x"}}, 1),
              "name   n  note\n"
              "a     12     x\n");
}

}  // namespace
}  // namespace halyard
