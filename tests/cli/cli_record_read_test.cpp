// halyard-cli record export and find end to end on a small SQLite record:
// the export streams the same text the record's rows make, filtered by
// time and station, and fails loudly when its output cannot be written;
// find prints every row a value appears in, or says it is nowhere.
#include "production/record_export.h"
#include "record/sql_record_store.h"
#include "tests/cli/cli_process.h"
#include "tests/cli/cli_record_boards.h"
#include "tests/support/temp_folder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace halyard::test {
namespace {

class CliRecordRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(makeSmallRecord(m_record)); }

    std::vector<BoardRecord> records()
    {
        RecordLocation location;
        location.path = m_record;
        SqlRecordStore store(location);
        EXPECT_TRUE(store.open()) << store.errorString();
        return store.records().value_or(std::vector<BoardRecord>{});
    }

    CliResult run(QStringList args)
    {
        args << "--record" << q(m_record);
        return runCli(args);
    }

    TempFolder m_dir;
    std::string m_record = m_dir.path("line.sqlite");
};

// Runs halyard-cli with its standard output set up by `redirect` in the child.
CliResult runWithOutput(const QStringList& args, const std::function<void(QProcess&)>& redirect)
{
    QProcess process;
    redirect(process);
    process.start(q(cliExecutablePath()), args);
    CliResult result;
    result.finished = process.waitForFinished(kCliTimeoutMs) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

TEST_F(CliRecordRead, ExportStreamsTheRowsTextFilteredByTimeAndStation)
{
    const std::vector<BoardRecord> all = records();
    ASSERT_EQ(all.size(), 4u);
    CliResult r = run({"record", "export"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, recordsCsv(all));
    r = run({"record", "export", "--format", "jsonl"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, recordsJsonl(all));

    // [since, until): the second and third boards of the first day.
    r = run({"record", "export", "--since", "2026-12-16T05:11", "--until", "2026-12-16 05:12:00.001"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, recordsCsv({all[1], all[2]}));
    r = run({"record", "export", "--station", "line1-b", "--format", "jsonl"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, recordsJsonl({all[3]}));
    // Nothing taken: the header alone (and no line at all as JSON Lines).
    r = run({"record", "export", "--station", "line9"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kRecordCsvHeader + "\n");
    r = run({"record", "export", "--since", "2027-01-01", "--format", "jsonl"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CliRecordRead, ExportThatCannotBeWrittenFailsWithTheReason)
{
    const QStringList args{"record", "export", "--record", q(m_record)};
    const CliResult full = runWithOutput(args, [](QProcess& p) { p.setStandardOutputFile("/dev/full"); });
    ASSERT_TRUE(full.finished);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "halyard-cli: the export could not be written to standard output: No space left on device\n");

    // A reader that is gone before the first line: a pipe whose other end is closed.
    const CliResult closed = runWithOutput(args, [](QProcess& p) {
        p.setChildProcessModifier([] {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);
                ::dup2(ends[1], STDOUT_FILENO);
            }
        });
    });
    ASSERT_TRUE(closed.finished) << "not ended by SIGPIPE";
    EXPECT_EQ(closed.exitCode, 1);
    EXPECT_EQ(closed.err, "halyard-cli: the export could not be written to standard output: Broken pipe\n");
}

TEST_F(CliRecordRead, FindPrintsEveryRowOfTheValueOrSaysItIsNowhere)
{
    const std::string header = "space  value           state  id  station  port     board  result  cause  "
                               "started_utc               ended_utc                 app             nvds               "
                               "data\n";
    CliResult r = run({"record", "find", "C0:FF:EE:00:00:02"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The table first, then what each row proves: a board without a job.
    EXPECT_EQ(r.out, header +
                         "mac    0xc0ffee000002  spent  2   line1-a  ttyACM0  2      failed  erase  "
                         "2026-12-16T05:11:00.000Z  2026-12-16T05:11:02.500Z  app.bin 0xbeef  board.nvds 0x0a0b  -\n"
                         "\n"
                         "board 2 (id 2, mac 0xc0ffee000002):\n"
                         "  job: none\n"
                         "  lot: L-0041\n"
                         "  operator: bo\n"
                         "  tool version: -\n"
                         "  host: -\n"
                         "  app: app.bin, 20480 bytes, CRC-16 0xbeef, proof -\n"
                         "    file SHA-256: -\n"
                         "    written SHA-256: -\n"
                         "  nvds: board.nvds, 4096 bytes, CRC-16 0x0a0b, proof -\n"
                         "    file SHA-256: -\n"
                         "    written SHA-256: -\n"
                         "  data: -\n"
                         "  ota: -\n"
                         "  read-back: -\n");
    r = run({"record", "find", "mac=0xc0ffee000001"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(header +
                                  "mac    0xc0ffee000001  used   1   line1-a  ttyACM0  1      passed  -      "
                                  "2026-12-16T05:10:00.123Z  2026-12-16T05:10:09.579Z  app.bin 0xbeef  "
                                  "board.nvds 0x0a0b  -\n\nboard 1 (id 1, mac 0xc0ffee000001):\n  job: none\n"))
        << r.out;
    r = run({"record", "find", "3e8"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("identity  0x000003e8  used   4   line1-b  ttyUSB0"), std::string::npos) << r.out;
    // A board of a signed job: all that proves what it holds.
    const std::string a(64, 'a'), f(64, 'f'), one(64, '1'), two(64, '2'), three(64, '3'), four(64, '4');
    EXPECT_NE(r.out.find("\nboard 1 (id 4, identity 0x000003e8):\n"
                         "  job: release-a 1.4.0\n"
                         "  job digest: " + a + "\n"
                         "  job signed: yes, by " + f + "\n"
                         "  lot: L-0042\n"
                         "  operator: ana\n"
                         "  tool version: 1.30\n"
                         "  host: line1-pc\n"
                         "  app: app.bin, 20480 bytes, CRC-16 0xbeef, proof target-verify\n"
                         "    file SHA-256: " + one + "\n"
                         "    written SHA-256: " + one + "\n"
                         "  nvds: board.nvds, 4096 bytes, CRC-16 0x0a0b, proof read-back\n"
                         "    file SHA-256: " + two + "\n"
                         "    written SHA-256: " + three + "\n"
                         "  data: -\n"
                         "  ota: OTA.bin, 2048 bytes, CRC-16 0x0c4e, proof target-verify\n"
                         "    file SHA-256: " + four + "\n"
                         "    written SHA-256: " + four + "\n"
                         "  read-back: 37 ms\n"),
              std::string::npos)
        << r.out;

    // Nowhere: in no space, or not in the space asked for.
    for (const char* value : {"0x99", "identity=0xc0ffee000001", "serial=3e8"}) {
        r = run({"record", "find", value});
        EXPECT_EQ(r.exitCode, 1) << value;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("halyard-cli: no board holds ") + value + "\n");
    }
    // No identity, and no data field's value either.
    r = run({"record", "find", "C0:FFF"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "halyard-cli: no board holds C0:FFF\n");

    r = runCli({"record", "find", "0x1", "--record", q(m_dir.path("none.sqlite"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "halyard-cli: no production record at " + m_dir.path("none.sqlite") + "\n");
}

}  // namespace
}  // namespace halyard::test
