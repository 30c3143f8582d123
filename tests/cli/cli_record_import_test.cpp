// halyard-cli record import end to end: another record's export (CSV or
// JSON Lines) brought into a record, its identities taken so that no
// station gives them again, and a file with a bad line refused whole with
// nothing written.
#include "production/record_export.h"
#include "record/sql_record_store.h"
#include "tests/cli/cli_process.h"
#include "tests/cli/cli_record_boards.h"
#include "tests/record/kept_exports.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

namespace halyard::test {
namespace {

class CliRecordImport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(makeSmallRecord(m_source)); }

    std::string exported(const std::string& record, const char* format = "csv")
    {
        const CliResult r = runCli({"record", "export", "--record", q(record), "--format", format});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    TempFolder m_dir;
    std::string m_source = m_dir.path("line1.sqlite");
};

RecordLocation sqlite(const std::string& path)
{
    RecordLocation location;
    location.path = path;
    return location;
}

TEST_F(CliRecordImport, AnotherRecordsExportComesInWithItsIdentitiesTaken)
{
    for (const char* format : {"csv", "jsonl"}) {
        SCOPED_TRACE(format);
        const std::string file = m_dir.writeText(std::string("boards.") + format, exported(m_source, format));
        const std::string target = m_dir.path(std::string("new-") + format + ".sqlite");

        // Into a record that is not there yet: made, as a station makes it.
        CliResult r = runCli({"record", "import", q(file), "--record", q(target)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "imported 4 boards into " + target + "\n");
        EXPECT_EQ(r.err, "");
        // Every field the file carries is back.
        EXPECT_EQ(exported(target, format), exported(m_source, format));
        r = runCli({"record", "find", "0xc0ffee000002", "--record", q(target)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("mac    0xc0ffee000002  spent  "), std::string::npos) << r.out;

        // A station reserving afterwards never gets an imported value, in either space.
        SqlRecordStore store(sqlite(target));
        ASSERT_TRUE(store.open()) << store.errorString();
        BoardRecord next;
        next.station = "line2-a";
        next.port = "ttyACM0";
        next.startedUtc = "2026-12-18T07:00:00.000Z";
        const std::optional<std::int64_t> id = store.startBoard(next);
        ASSERT_TRUE(id);
        EXPECT_EQ(store.reserveIdentity(*id, kMacPool).value, 0xc0ffee000003u);
        const std::optional<std::int64_t> other = store.startBoard(next);
        ASSERT_TRUE(other);
        EXPECT_EQ(store.reserveIdentity(*other, kSerialPool).value, 1001u);
    }

    // Into a record that has boards already: added after them, and a second
    // import of the same file gives each value to two rows (check says so).
    const std::string file = m_dir.writeText("again.csv", exported(m_source));
    CliResult r = runCli({"record", "import", q(file), "--record", q(m_source)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "imported 4 boards into " + m_source + "\n");
    const std::string twice = exported(m_source);
    EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 9);
    r = runCli({"record", "check", "--record", q(m_source)});
    EXPECT_EQ(r.exitCode, 1) << r.out;

    // A file of no board: nothing to add, and no failure.
    const std::string empty = m_dir.writeText("empty.csv", kRecordCsvHeader + "\n");
    r = runCli({"record", "import", q(empty), "--record", q(m_source)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "imported 0 boards into " + m_source + "\n");
}

// What the previous version's export printed for its kept record (every
// result, causes, two spaces, values at both ends of 64 bits, a released
// one): imported, the new record exports it again byte for byte.
// The same for version 3's. The columns added since follow, empty.
TEST_F(CliRecordImport, ThePreviousVersionsExportsComeBackByteForByte)
{
    const struct {
        int version;
        unsigned boards;
    } kept[] = {{2, 12}, {3, 8}};
    for (const auto& [version, boards] : kept)
        for (const std::string format : {"csv", "jsonl"}) {
            const std::string name = "v" + std::to_string(version) + "-record." + format;
            SCOPED_TRACE(name);
            const std::string file = fixturePath(name.c_str());
            const std::string target = m_dir.path(name + ".sqlite");
            const CliResult r = runCli({"record", "import", q(file), "--record", q(target)});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, "imported " + std::to_string(boards) + " boards into " + target + "\n");
            const std::string text = fileText(file);
            EXPECT_EQ(exported(target, format.c_str()),
                      format == "csv" ? keptCsvNow(text, version) : keptJsonlNow(text, version));
        }
}

TEST_F(CliRecordImport, AFileWithABadLineIsRefusedWholeAndNothingIsWritten)
{
    const std::string before = exported(m_source);
    const std::string jsonBefore = exported(m_source, "jsonl");
    // The second board's row made bad: line 3 of the file.
    std::string text = exported(m_dir.path("line1.sqlite"));
    const std::size_t second = text.find("\nline1-a,ttyACM0,2,") + 1;
    text.replace(text.find(",failed,", second), 8, ",broken,");
    const std::string file = m_dir.writeText("bad.csv", text);

    CliResult r = runCli({"record", "import", q(file), "--record", q(m_source)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "line 3: result 'broken' is none of started, passed, failed, cancelled and interrupted\n"
                     "halyard-cli: nothing imported from " + file + ": 1 bad lines\n");
    EXPECT_EQ(exported(m_source), before);
    EXPECT_EQ(exported(m_source, "jsonl"), jsonBefore);

    // A record that is not there is not made for a refused file.
    const std::string none = m_dir.path("none.sqlite");
    r = runCli({"record", "import", q(file), "--record", q(none)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(none));

    // Twenty bad lines are listed, the rest counted.
    std::string many = kRecordCsvHeader + "\n";
    for (int i = 0; i < 25; ++i)
        many += "s,p," + std::to_string(i) + ",yesterday,,passed" +
                std::string(std::count(kRecordCsvHeader.begin(), kRecordCsvHeader.end(), ',') - 5, ',') + "\n";
    r = runCli({"record", "import", q(m_dir.writeText("many.csv", many)), "--record", q(m_source)});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> lines = r.errLines();
    ASSERT_EQ(lines.size(), 22u) << r.err;
    EXPECT_EQ(lines[0], "line 2: started_utc 'yesterday' is not a UTC time as 2026-12-16T05:10:00.123Z");
    EXPECT_EQ(lines[19].substr(0, 8), "line 21:");
    EXPECT_EQ(lines[20], "... and 5 more");
    EXPECT_EQ(lines[21], "halyard-cli: nothing imported from " + m_dir.path("many.csv") + ": 25 bad lines");
    EXPECT_EQ(exported(m_source), before);

    // A file that is not there, or no file at all.
    r = runCli({"record", "import", q(m_dir.path("gone.csv")), "--record", q(m_source)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "halyard-cli: cannot read " + m_dir.path("gone.csv") + ": No such file or directory\n");
    r = runCli({"record", "import", q(m_dir.root()), "--record", q(m_source)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "halyard-cli: cannot read " + m_dir.root() + ": it is a folder\n");
    EXPECT_EQ(exported(m_source), before);
}

}  // namespace
}  // namespace halyard::test
