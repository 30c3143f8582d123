// Reading the export's own files back for record import: CSV and JSON Lines
// told apart by content, the export's lines read back to the same boards,
// RFC 4180 quoting with line ends inside fields, and every bad row said
// with the line it starts at.
#include "cli/board_file_reader.h"
#include "production/record_export.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halyard::cli {
namespace {

using test::TempFolder;

// What one call of next() gave, with the reader's line and problem as they stood right after it.
// The board is kept for a bad row too, so a test can look at what the reader left in it.
struct Row {
    BoardFileReader::Next next;
    std::uint64_t line = 0;
    std::string problem;
    BoardRecord board;
};

struct ReadFile {
    bool opened = false;
    BoardFileReader::Format format = BoardFileReader::Format::Csv;
    std::string error;
    std::vector<Row> rows;  // up to the end (not included) or the failure

    // Each bad row as "line N: problem", so that a test can compare position and wording in one
    // go; an empty list means that no row was refused.
    std::vector<std::string> problems() const
    {
        std::vector<std::string> out;
        for (const Row& row : rows)
            if (row.next == BoardFileReader::Next::Bad)
                out.push_back("line " + std::to_string(row.line) + ": " + row.problem);
        return out;
    }
    std::vector<BoardRecord> boards() const
    {
        std::vector<BoardRecord> out;
        for (const Row& row : rows)
            if (row.next == BoardFileReader::Next::Board)
                out.push_back(row.board);
        return out;
    }
};

// Runs a reader the way a caller does: open, then next until the end or a failure. A bad row does
// not stop the loop, which lets one file hold many faulty rows.
ReadFile readFile(const std::string& path)
{
    ReadFile result;
    BoardFileReader reader(path);
    result.opened = reader.open();
    // Taken before the check for success, so that a test of a file that does not open still finds
    // the reason.
    result.format = reader.format();
    result.error = reader.error();
    if (!result.opened)
        return result;
    for (;;) {
        // A new Row on each turn, so nothing read from an earlier line can show up in a later
        // board.
        Row row;
        row.next = reader.next(row.board);
        if (row.next == BoardFileReader::Next::End)
            break;
        // Line and problem describe the row just read, so they are copied before the next call of
        // next() can change them.
        row.line = reader.line();
        row.problem = reader.problem();
        // A failure ends the reading and is told through error, not as a row, so the rows hold
        // boards and bad rows only.
        if (row.next == BoardFileReader::Next::Failed) {
            result.error = reader.error();
            break;
        }
        result.rows.push_back(std::move(row));
    }
    return result;
}

// The file's name has no extension, so only the content can tell CSV from JSON Lines. The folder
// is a named local and stays in place until readFile has returned.
ReadFile readText(const std::string& text)
{
    const TempFolder folder;
    return readFile(folder.writeText("boards", text));
}

// Every field the exports carry set, and text that needs quoting.
BoardRecord fullBoard()
{
    BoardRecord board;
    board.station = "line, \"one\"";
    board.port = " /dev/ttyUSB0";  // a leading blank is quoted and kept
    // The largest 32-bit value, as is the chip id below: a reader that goes through a signed or
    // narrower type would not bring them back.
    board.board = 4294967295u;
    board.startedUtc = "2026-12-16T05:10:00.123Z";
    board.endedUtc = "2026-12-16T05:10:09.579Z";
    board.result = BoardResult::Failed;
    board.message = "Operation Failed!\nno status 3 for ProgramData,\r\nafter 3 attempts";
    board.cause = FailureCause::Program;
    board.bootloaderVersion = 0x00010203;
    board.chipId = 0xffffffff;
    board.flashId = 0xc84013;
    board.app = ImageFacts{"app.bin", 20480, 0xbeef};
    // A name with a two-byte UTF-8 character, and a CRC of zero: an image whose CRC is 0x0000 must
    // come back as given, not as missing.
    board.nvds = ImageFacts{"b\xc3\xa4rd.nvds", 4096, 0x0000};
    board.data = ImageFacts{"data.bin", 65536, 0xffff};
    board.identity = 0x00112233445566aa;
    board.identityWidth = 8;
    board.identityPool = "nvds:0x40:8:0x0011223344556600-0x00112233445566ff";
    board.identitySpace = "mac";
    board.eraseMs = 1200;
    board.programMs = 6100;
    board.verifyMs = 2000;
    // The difference between the start and the end above, 09.579 - 00.123 = 9.456 seconds. The
    // CSV's seconds therefore give back the same total that JSON Lines carries in milliseconds.
    board.totalMs = 9456;
    // The images differ on purpose: app has equal digests, data has a written digest unlike its
    // file's, and nvds has neither digest nor proof. A reader that mixes up the columns or fills
    // in a missing one fails the comparison.
    board.app->fileSha256 = std::string(64, 'a');
    board.app->writtenSha256 = std::string(64, 'a');
    board.app->proof = ProofMethod::TargetVerify;
    board.data->fileSha256 = std::string(64, 'b');
    board.data->writtenSha256 = std::string(64, 'c');
    board.data->proof = ProofMethod::ReadBack;
    board.ota = ImageFacts{"OTA.bin", 2048, 0x1234, std::string(64, 'd'), std::string(64, 'd'), ProofMethod::TargetVerify};
    board.readbackMs = 41;
    board.provenance = RunProvenance{"release, \"a\"", "1.4.0", std::string(64, 'e'), true, std::string(64, 'f'),
                                     "L-0042", "ana", "1.30", "line1-pc"};
    return board;
}

// The bare minimum of a board: no end, message, image or identity. It shows that empty cells and
// absent keys read back as unset, and the other tests build their boards from it.
BoardRecord plainBoard()
{
    BoardRecord board;
    board.station = "line1-a";
    board.port = "ttyACM0";
    board.board = 1;
    board.startedUtc = "2026-12-16T05:11:00.000Z";
    board.result = BoardResult::Interrupted;
    return board;
}

// The data fields' columns (NAME, NAME_given) come back as the board's
// fields; the counter that holds the board's identity is of its space, a
// given field of another the one named as it (the export names no space). A
// bad NAME_given is refused.
TEST(BoardFile, ReadsTheDataFieldsColumnsBack)
{
    BoardRecord board = plainBoard();
    board.result = BoardResult::Passed;
    board.endedUtc = "2026-12-16T05:11:02.000Z";
    // Matches the field "mac" below: 0x2a at a width of 6 bytes is written with twelve digits,
    // 0x00000000002a.
    board.identity = 0x2a;
    board.identityWidth = 6;
    board.identitySpace = "mac";
    // One field for each kind of Given. The comma in "SN, 7" makes its CSV cell quoted, and the
    // derived field has no space.
    board.fields = {{"mac", "0x00000000002a", "mac", BoardFieldValue::Given::Kept},
                    {"serial", "SN, 7", "serial", BoardFieldValue::Given::New},
                    {"label", "KX40-7", "", BoardFieldValue::Given::Derived}};
    const BoardRecord plain = plainBoard();
    // The second board has no data fields although the first one's columns stand in the same CSV.
    // Its blank cells must give no field at all, not three empty ones.
    const std::vector<BoardRecord> boards{board, plain};

    const ReadFile csv = readText(recordsCsv(boards));
    ASSERT_EQ(csv.problems(), std::vector<std::string>{});
    ASSERT_EQ(csv.boards().size(), 2u);
    EXPECT_EQ(csv.boards()[0].fields, board.fields);
    EXPECT_TRUE(csv.boards()[1].fields.empty());

    // JSON objects keep no order: the fields come back by name.
    const ReadFile jsonl = readText(recordsJsonl(boards));
    ASSERT_EQ(jsonl.problems(), std::vector<std::string>{});
    ASSERT_EQ(jsonl.boards().size(), 2u);
    std::vector<BoardFieldValue> byName = board.fields;
    // The board has mac, serial, label; by name that is label, mac, serial.
    std::sort(byName.begin(), byName.end(),
              [](const BoardFieldValue& a, const BoardFieldValue& b) { return a.field < b.field; });
    EXPECT_EQ(jsonl.boards()[0].fields, byName);

    // Header and row are cut out of a real export, so the test follows the export's columns as
    // they change. The cut at the first line end works because no heading holds one.
    const std::string header = recordsCsv({plain}).substr(0, recordsCsv({plain}).find('\n'));
    const std::string row = recordsCsv({plain}).substr(recordsCsv({plain}).find('\n') + 1);
    // The row still ends in its line end; dropping that last character lets the two extra cells be
    // added to the same line.
    const ReadFile bad = readText(header + ",serial,serial_given\n" + row.substr(0, row.size() - 1) + ",SN-1,old\n");
    EXPECT_EQ(bad.problems(), std::vector<std::string>{"line 2: serial_given 'old' is not new, kept or empty"});
    // A data field is recognised by its pair of columns. A column "serial" without "serial_given"
    // is just a name that no column has, and the fault is the header's.
    const ReadFile lone = readText(header + ",serial\n" + row.substr(0, row.size() - 1) + ",SN-1\n");
    ASSERT_EQ(lone.problems().size(), 1u);
    EXPECT_NE(lone.problems()[0].find("unknown column 'serial'"), std::string::npos);
}

TEST(BoardFile, ReadsTheExportsOwnLinesBackToTheSameBoards)
{
    // Has both times but no totalMs, which makes the two formats differ: JSON Lines leaves the
    // total unset, while the CSV's seconds give one.
    BoardRecord passed = plainBoard();
    passed.result = BoardResult::Passed;
    passed.endedUtc = "2026-12-16T05:11:02.000Z";
    passed.identity = 0x2a;
    passed.identityWidth = 1;
    passed.identitySpace = "identity";
    const std::vector<BoardRecord> boards{fullBoard(), plainBoard(), passed};

    // JSON Lines carries every field but the row's id.
    const ReadFile jsonl = readText(recordsJsonl(boards));
    ASSERT_TRUE(jsonl.opened) << jsonl.error;
    EXPECT_EQ(jsonl.format, BoardFileReader::Format::JsonLines);
    EXPECT_EQ(jsonl.problems(), std::vector<std::string>{});
    EXPECT_EQ(jsonl.boards(), boards);

    // The CSV has no definition, sizes or step times; its seconds are the run's time.
    const ReadFile csv = readText(recordsCsv(boards));
    ASSERT_TRUE(csv.opened) << csv.error;
    EXPECT_EQ(csv.format, BoardFileReader::Format::Csv);
    EXPECT_EQ(csv.problems(), std::vector<std::string>{});
    std::vector<BoardRecord> expected = boards;
    for (BoardRecord& board : expected) {
        board.identityPool.clear();
        // Pointers to the four images, so the sizes are cleared in the expected board itself and
        // not in copies. An image stays present with size 0, since the CSV still names its file.
        for (std::optional<ImageFacts>* image : {&board.app, &board.nvds, &board.data, &board.ota})
            if (*image)
                (*image)->size = 0;
        board.eraseMs = board.programMs = board.verifyMs = board.readbackMs = std::nullopt;
    }
    // From 05:11:00 to 05:11:02. The plain board has no end and keeps its total unset, and the
    // full board's 9456 comes back from its seconds.
    expected[2].totalMs = 2000;  // from start to end
    EXPECT_EQ(csv.boards(), expected);
    // The quoted message spans three lines: the next row starts on line 5.
    ASSERT_EQ(csv.rows.size(), 3u);
    EXPECT_EQ(csv.rows[0].line, 2u);
    EXPECT_EQ(csv.rows[1].line, 5u);
    EXPECT_EQ(csv.rows[2].line, 6u);

    // Columns in any order, CRLF line ends, a byte order mark, blank lines;
    // the width is the identity's digits, the space "identity" when none is given.
    const ReadFile reordered = readText("\xef\xbb\xbfresult,identity,board,port,started_utc,station,seconds\r\n"
                                        "\r\n"
                                        "passed,0x0000002a,7,ttyACM0,2026-12-16T05:11:00.000Z,line1-a,1.5\r\n");
    ASSERT_EQ(reordered.problems(), std::vector<std::string>{});
    ASSERT_EQ(reordered.boards().size(), 1u);
    const BoardRecord read = reordered.boards().front();
    EXPECT_EQ(read.board, 7u);
    EXPECT_EQ(read.identity, 0x2au);
    // The digits count, not the value: 0x0000002a has eight digits and so takes 4 bytes, though
    // 0x2a would fit in one.
    EXPECT_EQ(read.identityWidth, 4u);
    EXPECT_EQ(read.identitySpace, "identity");
    EXPECT_EQ(read.result, BoardResult::Passed);
    EXPECT_EQ(read.totalMs, 1500u);

    // The export of an empty record: a header alone, or nothing at all.
    for (const std::string& empty : {kRecordCsvHeader + "\n", std::string(), std::string("\n  \n")}) {
        // No board is not an error: the file opens and gives no row. Lines of blanks count as
        // empty lines here.
        const ReadFile none = readText(empty);
        EXPECT_TRUE(none.opened) << none.error;
        EXPECT_TRUE(none.rows.empty()) << empty;
    }
}

TEST(BoardFile, TheCsvsSecondsAreTheRunsWholeTime)
{
    const std::string header = "station,port,board,started_utc,ended_utc,result,seconds\n";
    // The two times lie one second apart, which none of the cases below gives as seconds. A total
    // of 1000 would show that the reader went by the times instead of the cell.
    const std::string row = "s,p,1,2026-12-16T05:10:00.000Z,2026-12-16T05:10:01.000Z,passed,";
    struct Case {
        std::string seconds;
        std::optional<std::uint32_t> totalMs;
        std::string problem = {};
    };
    // 4294967.295 seconds are 4294967295 ms, the most that 32 bits hold; one millisecond more is
    // refused. An empty cell leaves the total unset even though both times are there. In "1,5" the
    // comma starts a new cell, so the row is refused for having 8 fields.
    const Case cases[] = {
        {"9.456", 9456},
        {"12", 12000},
        {"0.5", 500},
        {"4294967.295", 4294967295u},
        {"", std::nullopt},
        {"-0.500", std::nullopt},  // times that run backwards: left to them
        {"4294967.296", std::nullopt, "seconds '4294967.296' is not a time in seconds as 12.345"},
        {"1.2345", std::nullopt, "seconds '1.2345' is not a time in seconds as 12.345"},
        {"1.", std::nullopt, "seconds '1.' is not a time in seconds as 12.345"},
        {"1,5", std::nullopt, "8 fields where the header has 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const ReadFile read = readText(header + row + c.seconds + "\n");
        ASSERT_EQ(read.rows.size(), 1u);
        EXPECT_EQ(read.rows[0].problem, c.problem);
        // Checked for refused rows as well: a time that cannot be read must leave no total behind.
        EXPECT_EQ(read.rows[0].board.totalMs, c.totalMs);
    }
    // JSON Lines' total_ms is the run's own time, whatever the seconds say.
    const ReadFile both = readText("station,port,board,started_utc,result,seconds,total_ms\n"
                                   "s,p,1,2026-12-16T05:10:00.000Z,passed,2.000,1999\n");
    // The seconds alone would give 2000, so 1999 can only come from total_ms.
    ASSERT_EQ(both.boards().size(), 1u) << both.problems().front();
    EXPECT_EQ(both.boards()[0].totalMs, 1999u);
}

TEST(BoardFile, SaysEveryBadRowWithTheLineItStartsAt)
{
    const std::string header = "station,port,board,started_utc,ended_utc,result,message,identity,chip_id,"
                               "app_file,app_crc16,cause,identity_space\n";
    // Twelve commas for the header's thirteen columns. The cases below start from this row and
    // spoil one thing each, so that only one problem can be the answer.
    const std::string good = "s,p,1,2026-12-16T05:10:00.000Z,,passed,,,,,,,";
    struct Case {
        std::string row;
        std::string problem;  // empty: the row is good
    };
    const Case cases[] = {
        {good, ""},
        {",p,1,2026-12-16T05:10:00.000Z,,passed,,,,,,,", "no station"},
        {"s,,1,2026-12-16T05:10:00.000Z,,passed,,,,,,,", "no port"},
        {"s,p,,2026-12-16T05:10:00.000Z,,passed,,,,,,,", "no board"},
        {"s,p,-1,2026-12-16T05:10:00.000Z,,passed,,,,,,,", "board '-1' is out of range"},
        {"s,p,4294967296,2026-12-16T05:10:00.000Z,,passed,,,,,,,", "board '4294967296' is out of range"},
        {"s,p,1x,2026-12-16T05:10:00.000Z,,passed,,,,,,,", "board '1x' is not a whole number"},
        {"s,p,1,,,passed,,,,,,,", "no started_utc"},
        {"s,p,1,2026-12-16 05:10:00,,passed,,,,,,,",
         "started_utc '2026-12-16 05:10:00' is not a UTC time as 2026-12-16T05:10:00.123Z"},
        {"s,p,1,2026-12-16T05:10:00.000Z,2026-13-01T00:00:00.000Z,passed,,,,,,,",
         "ended_utc '2026-13-01T00:00:00.000Z' is not a UTC time as 2026-12-16T05:10:00.123Z"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,,,,,,,,", "no result"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,ok,,,,,,,",
         "result 'ok' is none of started, passed, failed, cancelled and interrupted"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,failed,,,,,,crash,", "cause 'crash' is none of "},
        {"s,p,1,2026-12-16T05:10:00.000Z,,failed,,,,,,erase,", ""},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,0x12345678901234567,,,,,",
         "identity '0x12345678901234567' is not a hex value of 1 to 8 bytes (two digits a byte)"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,0xc0ffee-1,,,,,",
         "identity '0xc0ffee-1' is not a hex value of 1 to 8 bytes (two digits a byte)"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,,0x100000000,,,,", "chip_id '0x100000000' is out of range"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,,12g,,,,", "chip_id '12g' is not a hex number"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,,,app.bin,0x10000,,", "app_crc16 '0x10000' is out of range"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,,,,0xbeef,,", "app_crc16 is given without app_file"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,,,,,,mac", "identity_space 'mac' is given without an identity"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,0x01,,,,,my mac",
         "identity_space 'my mac' is not a space's name (1 to 32 letters, digits, - and _)"},
        {"s\xff,p,1,2026-12-16T05:10:00.000Z,,passed,,,,,,,", "station is not UTF-8 text"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,,,,,", "12 fields where the header has 13"},
        {"s,p,1,2026-12-16T05:10:00.000Z,,passed,,,,,,,,", "14 fields where the header has 13"},
        {"s,p\"q\",1,2026-12-16T05:10:00.000Z,,passed,,,,,,,", "a quote in a field that does not start with one"},
        {"s,\"p\"q,1,2026-12-16T05:10:00.000Z,,passed,,,,,,,", "a character after a quoted field's closing quote"},
    };
    std::string file = header;
    for (const Case& c : cases)
        file += c.row + "\n";
    // All cases go through one file, good and bad mixed, which also shows that a refused row does
    // not disturb the rows after it.
    const ReadFile read = readText(file);
    ASSERT_TRUE(read.opened) << read.error;
    ASSERT_EQ(read.rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].row);
        const Row& row = read.rows[i];
        EXPECT_EQ(row.line, i + 2);
        // Good rows need a branch of their own: every text starts with the empty string, so the
        // comparison below would accept any problem.
        if (cases[i].problem.empty()) {
            EXPECT_EQ(row.next, BoardFileReader::Next::Board) << row.problem;
        } else {
            EXPECT_EQ(row.next, BoardFileReader::Next::Bad);
            // Only the start is compared, which lets a case leave out a long tail, such as the
            // list of causes after "is none of ".
            EXPECT_TRUE(row.problem.starts_with(cases[i].problem)) << row.problem;
        }
    }
}

TEST(BoardFile, ProofAndProvenanceAreCheckedAsTheRecordHoldsThem)
{
    const std::string header = "station,port,board,started_utc,result,app_file,app_sha256,app_proof,nvds_written_sha256,"
                               "job_digest,job_signed,job_signer\n";
    const std::string lead = "s,p,1,2026-12-16T05:10:00.000Z,passed,";
    // A digest is judged by its form alone. The cases refuse 63 digits, 40 digits and capital
    // letters, and accept 64 digits.
    const std::string sha(64, '0');
    struct Case {
        std::string rest;
        std::string problem;  // empty: the row is good
    };
    // Each rest fills the seven columns after the lead. A digest, proof or signed mark needs the
    // column it belongs to, but the first case is good with a job_signer and no job_digest: only
    // job_signed asks for the digest.
    const Case cases[] = {
        {"app.bin," + sha + ",read-back,,," + "," + sha, ""},
        {"app.bin,,target-verify,," + sha + ",0,", ""},
        {"app.bin," + sha.substr(1) + ",,,,,", "app_sha256 '" + sha.substr(1) + "' is not a SHA-256"},
        {"app.bin," + std::string(64, 'A') + ",,,,,", "app_sha256 '" + std::string(64, 'A') + "' is not a SHA-256"},
        {"app.bin,,verified,,,,", "app_proof 'verified' is none of target-verify and read-back"},
        {",," + std::string("read-back") + ",,,,", "app_proof is given without app_file"},
        {",,," + sha + ",,,", "nvds_written_sha256 is given without nvds_file"},
        {"app.bin,,,," + sha + ",2,", "job_signed '2' is neither 0 nor 1"},
        {"app.bin,,,,,1,", "job_signed is given without job_digest"},
        {"app.bin,,,,,," + sha.substr(0, 40), "job_signer '" + sha.substr(0, 40) + "' is not a SHA-256"},
    };
    std::string file = header;
    for (const Case& c : cases)
        file += lead + c.rest + "\n";
    const ReadFile read = readText(file);
    ASSERT_TRUE(read.opened) << read.error;
    ASSERT_EQ(read.rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].rest);
        const Row& row = read.rows[i];
        if (cases[i].problem.empty()) {
            EXPECT_EQ(row.next, BoardFileReader::Next::Board) << row.problem;
        } else {
            EXPECT_EQ(row.next, BoardFileReader::Next::Bad);
            EXPECT_TRUE(row.problem.starts_with(cases[i].problem)) << row.problem;
        }
    }
    // The first two cases are the good ones, so boards() holds them at 0 and 1; a good case put in
    // before them would shift these checks.
    ASSERT_EQ(read.boards().size(), 2u);
    EXPECT_EQ(read.boards()[0].app->proof, ProofMethod::ReadBack);
    EXPECT_EQ(read.boards()[0].provenance.jobSigner, sha);
    EXPECT_FALSE(read.boards()[1].provenance.jobSigned);
    EXPECT_EQ(read.boards()[1].provenance.jobDigest, sha);
}

TEST(BoardFile, CountsLinesAcrossQuotedLineEndsAndStopsAtAQuoteNeverClosed)
{
    // The commas after a row's first six or seven fields, to the header's length.
    const auto columns = std::count(kRecordCsvHeader.begin(), kRecordCsvHeader.end(), ',') + 1;
    // A row needs one comma fewer than it has columns. Six fields already hold 5, so columns - 6
    // are still to come: with 13 columns that is 5 + 7 = 12. A seventh field brings one more
    // comma, hence one fewer after it. Counting from the header keeps the rows right when a column
    // is added.
    const std::string afterSix(static_cast<std::size_t>(columns - 6), ','), afterSeven(afterSix.size() - 1, ',');
    const ReadFile read = readText(kRecordCsvHeader + "\n" +                                   // 1
                                   "s,p,1,2026-12-16T05:10:00.000Z,,failed,\"two\nlines\"" +   // 2-3
                                   afterSeven + "\n" +                               //
                                   "s,p,x,2026-12-16T05:10:00.000Z,,passed" + afterSix + "\n" +  // 4
                                   "s,p,3,2026-12-16T05:10:00.000Z,,failed,\"a\n\nb\n\"" +     // 5-8
                                   afterSeven + "\n" +                               //
                                   "s,p,4,2026-12-16T05:10:00.000Z,,passed,\"never closed\n" +  // 9
                                   "s,p,5,2026-12-16T05:10:00.000Z,,passed" + afterSix + "\n");
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.problems(), (std::vector<std::string>{"line 4: board 'x' is not a whole number",
                                                         "line 9: a quoted field is not closed"}));
    ASSERT_EQ(read.boards().size(), 2u);
    EXPECT_EQ(read.boards()[0].message, "two\nlines");
    EXPECT_EQ(read.boards()[1].message, "a\n\nb\n");
    EXPECT_EQ(read.rows[2].line, 5u);

    // A header that names what no column is, or lacks one a row needs, is
    // one bad line 1, and no row is read.
    const ReadFile header = readText("station,port,board,started,result,station\ns,p,1,x,passed,s\n");
    EXPECT_EQ(header.problems(),
              std::vector<std::string>{"line 1: the header: unknown column 'started'; column 'station' is given twice; "
                                       "no column started_utc"});
    EXPECT_TRUE(header.boards().empty());
}

TEST(BoardFile, JsonLinesRowsAreObjectsOfTheColumnsJsonNames)
{
    const std::string good = recordJson(plainBoard());
    const ReadFile read = readText(good + "\n" +                                        // 1
                                   "\n" +                                               // 2: blank
                                   "{\"station\":\"s\"\n" +                             // 3
                                   "[1,2]\n" +                                          // 4
                                   "{\"station\":\"s\",\"bogus\":1}\n" +                // 5
                                   "{\"station\":true}\n" +                             // 6
                                   "{\"station\":7,\"port\":\"p\"}\n" +                 // 7
                                   "{\"station\":\"s\",\"port\":\"p\",\"board\":1.5,\"started_utc\":"
                                   "\"2026-12-16T05:10:00.000Z\",\"result\":\"passed\"}\n" +  // 8
                                   "{\"station\":\"s\",\"port\":\"p\",\"board\":2,\"started_utc\":"
                                   "\"2026-12-16T05:10:00.000Z\",\"result\":\"passed\",\"app_file\":\"a.bin\","
                                   "\"app_size\":4294967296,\"app_crc16\":\"0x1234\"}\n" +  // 9
                                   good);                                               // 10, no line end
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.format, BoardFileReader::Format::JsonLines);
    const std::vector<std::string> problems = read.problems();
    ASSERT_EQ(problems.size(), 7u);
    // Only the start is compared, as what follows is the detail of the syntax error.
    EXPECT_TRUE(problems[0].starts_with("line 3: not JSON: ")) << problems[0];
    EXPECT_EQ(problems[1], "line 4: a JSON value that is not an object");
    EXPECT_EQ(problems[2], "line 5: unknown key 'bogus'");
    EXPECT_EQ(problems[3], "line 6: station is neither a text, a number nor null");
    // JSON tells a number from a text, and the reader holds to it: 7 is not taken for the station
    // "7".
    EXPECT_EQ(problems[4], "line 7: station '7' is a number where a text belongs");
    EXPECT_EQ(problems[5], "line 8: board '1.5' is not a whole number");
    // 4294967296 is one more than 32 bits hold; it must be refused, not wrapped round to 0.
    EXPECT_EQ(problems[6], "line 9: app_size '4294967296' is out of range");
    EXPECT_EQ(read.boards(), (std::vector<BoardRecord>{plainBoard(), plainBoard()}));
    // A last line without a line end is still read, and with its own number.
    EXPECT_EQ(read.rows.back().line, 10u);
}

TEST(BoardFile, AFileThatCannotBeReadSaysWhy)
{
    const TempFolder folder;
    const ReadFile missing = readFile(folder.path("none.csv"));
    EXPECT_FALSE(missing.opened);
    // The system's own words for a file that does not exist, passed on unchanged.
    EXPECT_EQ(missing.error, "No such file or directory");
    // On Linux a folder can be opened for reading and fails only at the first read. The reader has
    // to notice it in open() and say so in its own words.
    const ReadFile directory = readFile(folder.root());
    EXPECT_FALSE(directory.opened);
    EXPECT_EQ(directory.error, "it is a folder");
}

}  // namespace
}  // namespace halyard::cli
