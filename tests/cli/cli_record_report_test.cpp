// halyard-cli record summary and record report end to end: a real SQLite
// record written through SqlRecordStore, read by the program with filters;
// boards under way while their station's session lives, interrupted once it
// is gone; the HTML page made without a display and written whole.
#include "record/record_session.h"
#include "record/sql_record_store.h"
#include "tests/cli/cli_process.h"
#include "tests/support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace halyard::test {
namespace {

// Fills a production record with fourteen boards at known times on 2026-12-30, runs halyard-cli on
// it as a separate process and compares the output with sums that can be done by hand. The fixture
// makes a new folder and record before a test starts, and closes its store before the program
// reads, so the board it left started counts as interrupted. A test that needs more adds it
// itself, such as a store kept open to stand for a live station. Changing one board of the fixture
// shifts the expected rows of several tests at once.
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Binary mode keeps the bytes as they are, since the HTML test checks a position counted from the
// end of the text. A file that cannot be opened reads as an empty string, which leaves the failure
// to the caller's checks.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that do not overlap: after a match the search goes on behind it, so "aa" is found
// twice in "aaaa". `what` must not be empty, or the search would stay where it is.
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The environment variable unset for the life of this object.
class UnsetVariable {
public:
    // The old state is read in the initialisers, before the body unsets the variable. Only the
    // pointer to the name is kept, so the name must outlive the object; the callers here pass
    // literals.
    explicit UnsetVariable(const char* name)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
        qunsetenv(name);
    }
    ~UnsetVariable()
    {
        // A variable that was not there before stays unset, as one put back with an empty value
        // would still count as set.
        if (m_had)
            qputenv(m_name, m_value);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_value;
};

// Both ends belong to the pool: 0x64 - 0x01 + 1 = 100 values.
const IdentityPool kMacPool{"nvds", 0x10, 6, 0xc0ffee000001, 0xc0ffee000064, "mac"};

// A board of 2026-12-30 started at "HH:MM" and run for a minute.
struct Board {
    const char* station;
    const char* port;
    const char* at;
    // Started is no outcome here: it tells RecordWriter::write to leave the row open.
    BoardResult result;
    FailureCause cause = FailureCause::None;
};

// Holds the store open while the fixture is filled. Destroying the writer closes it and ends its
// session, which is what makes a board left under way an interrupted one.
class RecordWriter {
public:
    // The outcome of opening is kept in m_ok because a fatal gtest assertion cannot be used in a
    // constructor. Check ok() before the first write.
    explicit RecordWriter(const std::string& path)
    {
        RecordLocation location;
        location.path = path;
        m_store = std::make_unique<SqlRecordStore>(location);
        m_ok = m_store->open();
    }
    bool ok() const { return m_ok; }
    std::string error() const { return m_store->errorString(); }

    // Started, and finished unless it is to stay under way (Started).
    bool write(const Board& board)
    {
        BoardRecord record;
        record.station = board.station;
        record.port = board.port;
        // Numbers run through the whole record, not per station or port.
        record.board = ++m_number;
        record.startedUtc = std::string("2026-12-30T") + board.at + ":00.000Z";
        record.app = ImageFacts{"app-1.2.bin", 20480, 0xbeef};
        // The row has to exist first: its id is what the identity is reserved for and what
        // finishBoard closes.
        const std::optional<std::int64_t> id = m_store->startBoard(record);
        if (!id)
            return false;
        if (board.result == BoardResult::Started)
            return true;
        if (board.result == BoardResult::Passed) {
            // A passed board takes its identity in three steps, in this order: reserved for the
            // row, spent, marked used. The first step that fails stops the rest and leaves the row
            // unfinished. Values come from the start of the pool, so the eighth passed board gets
            // 0xc0ffee000008.
            const IdentityReservation reservation = m_store->reserveIdentity(*id, kMacPool);
            if (reservation.status != IdentityReservation::Status::Reserved ||
                !m_store->spendIdentity(kMacPool, reservation.value) ||
                !m_store->markIdentityUsed(kMacPool, reservation.value))
                return false;
            record.identity = reservation.value;
            record.identityWidth = kMacPool.width;
            record.identityPool = kMacPool.key();
            record.identitySpace = kMacPool.space;
        }
        // A board of 08:05 runs from 08:05:00.000 to 08:05:59.000, the 59000 ms given as totalMs
        // below.
        record.endedUtc = std::string("2026-12-30T") + board.at + ":59.000Z";
        record.result = board.result;
        record.cause = board.cause;
        if (board.result != BoardResult::Passed)
            record.message = "Operation Failed!";
        record.totalMs = 59000;
        return m_store->finishBoard(*id, record);
    }

private:
    std::unique_ptr<SqlRecordStore> m_store;
    bool m_ok = false;
    std::uint32_t m_number = 0;
};

class CliRecordReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This process's session beats often, as halyard-cli's threshold in the tests is short.
        setSessionTiming({100, 2000});
        record = dir.path("record.sqlite");
        // Local to SetUp, so the store is already closed when the test body runs.
        RecordWriter writer(record);
        ASSERT_TRUE(writer.ok()) << writer.error();
        // By port: ttyUSB0 has 3 passed, 1 failed and 1 cancelled; ttyUSB1 has 2 passed, 2 failed
        // and 1 interrupted; ttyACM0 has 3 passed and 1 failed. The 8 passed boards use 8
        // identities.
        const Board boards[] = {
            {"line-1", "/dev/ttyUSB0", "08:05", BoardResult::Passed},
            {"line-1", "/dev/ttyUSB0", "08:10", BoardResult::Passed},
            {"line-1", "/dev/ttyUSB0", "08:15", BoardResult::Passed},
            {"line-1", "/dev/ttyUSB0", "08:20", BoardResult::Failed, FailureCause::Verify},
            {"line-1", "/dev/ttyUSB0", "08:25", BoardResult::Cancelled, FailureCause::Cancelled},
            {"line-1", "/dev/ttyUSB1", "09:05", BoardResult::Passed},
            {"line-1", "/dev/ttyUSB1", "09:10", BoardResult::Failed, FailureCause::Verify},
            {"line-1", "/dev/ttyUSB1", "09:15", BoardResult::Failed, FailureCause::Erase},
            {"line-1", "/dev/ttyUSB1", "09:20", BoardResult::Passed},
            // Its station stops (the store closes) before it ends: interrupted.
            {"line-1", "/dev/ttyUSB1", "09:40", BoardResult::Started},
            {"line-2", "/dev/ttyACM0", "09:30", BoardResult::Passed},
            {"line-2", "/dev/ttyACM0", "09:35", BoardResult::Failed, FailureCause::NoConnection},
            {"line-2", "/dev/ttyACM0", "10:05", BoardResult::Passed},
            {"line-2", "/dev/ttyACM0", "10:10", BoardResult::Passed},
        };
        for (const Board& board : boards)
            ASSERT_TRUE(writer.write(board)) << board.at << ": " << writer.error();
    }

    TempFolder dir;
    std::string record;
};

TEST_F(CliRecordReport, SummaryCountsEveryFixtureAndTakesTheFilters)
{
    const std::string header =
        "station  port          boards  passed  failed  cancelled  interrupted  yield  under_way  causes\n";
    CliResult r = runCli({"record", "summary", "--record", q(record)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Yield is passed / (passed + failed), so cancelled and interrupted boards do not lower it:
    // line-1 has 5 / (5 + 3) = 62.5% of its 10 boards. The cause with the larger count comes
    // first, as in verify:2 erase:1.
    EXPECT_EQ(r.out, header +
                         "line-1   /dev/ttyUSB0       5       3       1          1            0  75.0%          0  verify:1\n"
                         "line-1   /dev/ttyUSB1       5       2       2          0            1  50.0%          0  erase:1 verify:1\n"
                         "line-1   (all)             10       5       3          1            1  62.5%          0  verify:2 erase:1\n"
                         "line-2   /dev/ttyACM0       4       3       1          0            0  75.0%          0  no-connection:1\n"
                         "line-2   (all)              4       3       1          0            0  75.0%          0  no-connection:1\n");

    struct Case {
        QStringList filter;
        std::vector<std::string> rows;
    };
    // The first filter keeps the boards of 10:05 and 10:10. The second keeps 08:15, 08:20 and
    // 08:25 on ttyUSB0 and 09:05 and 09:10 on ttyUSB1, which makes 1 / (1 + 1) = 50% on either
    // port. A station without boards gives the header alone and still exits with 0.
    const Case cases[] = {
        {{"--station", "line-2", "--since", "2026-12-30T10"},
         {"line-2   /dev/ttyACM0       2       2       0          0            0  100.0%          0  -",
          "line-2   (all)              2       2       0          0            0  100.0%          0  -"}},
        // Part of an hour at either end.
        {{"--since", "2026-12-30T08:12", "--until", "2026-12-30 09:12"},
         {"line-1   /dev/ttyUSB0       3       1       1          1            0  50.0%          0  verify:1",
          "line-1   /dev/ttyUSB1       2       1       1          0            0  50.0%          0  verify:1",
          "line-1   (all)              5       2       2          1            0  50.0%          0  verify:2"}},
        {{"--station", "line-3"}, {}},
    };
    for (const Case& c : cases) {
        r = runCli(QStringList{"record", "summary", "--record", q(record)} + c.filter);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines = r.outLines();
        ASSERT_FALSE(lines.empty());
        // Drops the header; the assertion above it matters, as erasing from an empty vector is
        // undefined.
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.rows) << c.filter.join(' ').toStdString() << "\n" << r.out;
    }
}

TEST_F(CliRecordReport, ABoardOfALiveStationIsUnderWay)
{
    RecordLocation location;
    location.path = record;
    // Must stay in scope until the summary has been read: once this store closes, its board would
    // count as interrupted instead of under way.
    SqlRecordStore live(location);
    ASSERT_TRUE(live.open()) << live.errorString();
    BoardRecord board;
    board.station = "line-2";
    board.port = "/dev/ttyACM0";
    board.board = 99;
    board.startedUtc = "2026-12-30T10:30:00.000Z";
    ASSERT_TRUE(live.startBoard(board));

    const CliResult r = runCli({"record", "summary", "--record", q(record), "--station", "line-2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The header, the one fixture's row and the station's (all) row.
    ASSERT_EQ(r.outLines().size(), 3u) << r.out;
    // The new board raises the count from 4 to 5, but the yield stays 3 / (3 + 1) = 75% because a
    // board under way has neither passed nor failed.
    EXPECT_EQ(r.outLines()[1],
              "line-2   /dev/ttyACM0       5       3       1          0            0  75.0%          1  no-connection:1");
}

TEST_F(CliRecordReport, TextReportOfAWindow)
{
    // The hour alone is taken as its first instant, so the boards of 10:05 and 10:10 fall outside.
    const CliResult r = runCli({"record", "report", "--record", q(record), "--format", "text", "--until", "2026-12-30T10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = r.outLines();
    ASSERT_GT(lines.size(), 10u) << r.out;
    EXPECT_EQ(lines[0], "Production report");
    EXPECT_EQ(lines[1], "record       " + record);
    EXPECT_EQ(lines[2], "boards       until 2026-12-30T10:00:00.000Z");
    // Gives the lines below a section's title, so [0] is the column header and [1] the first row.
    // A title that is missing gives an empty vector, which is why the size is asserted before each
    // section is indexed.
    auto after = [&](const std::string& title) {
        for (std::size_t i = 0; i + 2 < lines.size(); ++i)
            if (lines[i] == title)
                return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end());
        return std::vector<std::string>{};
    };
    // 12 boards from 08:05 to 09:40, the interrupted board's start.
    ASSERT_GE(after("Totals").size(), 2u) << r.out;
    // Yield is 6 / (6 + 4) = 60%. The last column is boards per hour: 12 boards in the 95 minutes
    // between the first and the last start give 7.6.
    EXPECT_EQ(after("Totals")[1], "    12       6       4          1            1          0  60.0%          7.6");
    ASSERT_GE(after("Failures by cause").size(), 4u) << r.out;
    // Shares are of the 4 failed boards in the window: verify has 2 of them, no-connection and
    // erase one each.
    EXPECT_EQ(after("Failures by cause")[1], "verify              2  50.0%  the target's verify of the application");
    EXPECT_EQ(after("Failures by cause")[2], "no-connection       1  25.0%  the handshake or the baud switch");
    ASSERT_GE(after("Hours").size(), 3u) << r.out;
    EXPECT_EQ(after("Hours")[1], "2026-12-30T08       5       3       1  75.0%");
    // Both stations count in the same hour: 5 boards of ttyUSB1 and 2 of ttyACM0, with 3 passed
    // and 3 failed among them.
    EXPECT_EQ(after("Hours")[2], "2026-12-30T09       7       3       3  50.0%");
    ASSERT_GE(after("Identities").size(), 3u) << r.out;
    // Every passed board of the record took a value, whatever the window.
    EXPECT_EQ(after("Identities")[1], "mac    (all)                                          8     0     -  0xc0ffee000008");
    // 8 of the pool's 100 values are used, so 92 are left.
    EXPECT_EQ(after("Identities")[2], "mac    nvds:0x10:6:0xc0ffee000001-0xc0ffee000064      8          92");
}

TEST_F(CliRecordReport, HtmlReportWrittenWholeWithoutADisplay)
{
    const std::string page = dir.path("report.html");
    {
        // Must be replaced, not added to: the check below wants the page's first characters at
        // offset 0.
        std::ofstream old(page);
        old << "an older report";
    }
    {
        // With these three gone, Qt is given neither a platform to use nor an X11 or Wayland
        // display to find. The block ends after the run, which puts them back.
        const UnsetVariable platform("QT_QPA_PLATFORM");
        const UnsetVariable display("DISPLAY");
        const UnsetVariable wayland("WAYLAND_DISPLAY");
        const CliResult r =
            runCli({"record", "report", "--record", q(record), "--station", "line-1", "--output", q(page)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    const std::string html = readText(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(count(html, "<svg"), 2u);
    EXPECT_NE(html.find("at station <b>line-1</b>"), std::string::npos);
    EXPECT_NE(html.find("/dev/ttyUSB1"), std::string::npos);
    // The port of line-2 must not show in a page limited to line-1.
    EXPECT_EQ(html.find("/dev/ttyACM0"), std::string::npos);
    EXPECT_NE(html.find("app-1.2.bin"), std::string::npos);
    // "</html>" has 7 characters, so size - 8 puts it right before one last character. As find
    // gives the first match, a closing tag further up would fail too.
    EXPECT_EQ(html.find("</html>"), html.size() - 8);

    // Standard output without --output; a place that cannot be written fails
    // and leaves nothing.
    const CliResult out = runCli({"record", "report", "--record", q(record)});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(count(out.out, "<svg"), 2u);
    const std::string nowhere = dir.path("no-folder/report.html");
    const CliResult failed = runCli({"record", "report", "--record", q(record), "--output", q(nowhere)});
    EXPECT_EQ(failed.exitCode, 1);
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_EQ(failed.err.rfind("halyard-cli: cannot write " + nowhere + ": ", 0), 0u) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

TEST_F(CliRecordReport, NoRecordIsNoEmptyReport)
{
    const std::string missing = dir.path("none.sqlite");
    for (const QStringList& args : {QStringList{"record", "summary"}, QStringList{"record", "report"},
                                    QStringList{"record", "report", "--format", "text"}}) {
        const CliResult r = runCli(args + QStringList{"--record", q(missing)});
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "halyard-cli: no production record at " + missing + "\n");
        // SQLite by default creates a database file that is not there, so a command that only
        // reads must be seen to leave none behind.
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
}

}  // namespace
}  // namespace halyard::test
