// The command line of "Copy as command line": shell quoting (checked by a
// real /bin/sh), and the arguments read back by halyard-cli's own parser,
// which must give the run request the window holds, for `program` and for
// `station`.
#include "ui/command_line.h"

#include "cli/options.h"
#include "cli/run_setup.h"
#include "images/image_files.h"
#include "protocol/baud_table.h"
#include "protocol/target_facts.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halyard::test {
namespace {

using cli::Command;
using cli::parseCommandLine;

// ---------------------------------------------------------------- quoting

TEST(ShellQuoteTest, QuotesEverythingButTheSafeCharacters)
{
    // Each row pairs a word with its exact quoted form, written with C++ escapes. A single quote
    // cannot stand inside single quotes, so it closes them, adds \' and opens them again: it's
    // becomes 'it'\''s', and a lone quote leaves an empty pair on both sides. The empty word must
    // become '', or it would vanish from the line.
    const struct {
        std::string word;
        std::string quoted;
    } cases[] = {
        {"program", "program"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"--data-address", "--data-address"},
        {"a_b@c%d+e=f:g,h.i/j-K9", "a_b@c%d+e=f:g,h.i/j-K9"},
        {"", "''"},
        {"my file.bin", "'my file.bin'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"''", "''\\'''\\'''"},
        {"\"q\"", "'\"q\"'"},
        {"$HOME", "'$HOME'"},
        {"`id`", "'`id`'"},
        {"*.bin", "'*.bin'"},
        {"a?b[c]", "'a?b[c]'"},
        {"~/app.bin", "'~/app.bin'"},
        {"a\nb", "'a\nb'"},
        {"tab\there", "'tab\there'"},
        {"a;b&c|d", "'a;b&c|d'"},
        {"back\\slash", "'back\\slash'"},
        {"Größe 東京", "'Größe 東京'"},
        {"#comment", "'#comment'"},
        {"!x", "'!x'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shellQuote(c.word), c.quoted) << c.word;
}

// What /bin/sh makes of a command line: its words as the program receives them.
std::vector<std::string> wordsThroughShell(const std::string& line)
{
    // QProcess hands the line to sh as one argument with no shell of its own in between, so the
    // quoting is undone exactly once, as it would be at a prompt.
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(line)});
    // EXPECT and not ASSERT, because a fatal googletest assertion can only be used in a function
    // that returns void.
    EXPECT_TRUE(sh.waitForFinished(10000));
    EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
    const QByteArray out = sh.readAllStandardOutput();
    // Splitting gives one piece more than there are NULs: "a\0b\0" yields "a", "b" and an empty
    // piece.
    std::vector<std::string> words;
    for (const QByteArray& word : out.split('\0'))
        words.push_back(word.toStdString());
    // Only one empty piece is dropped, so a word that is really empty survives even in last place:
    // its output "\0" splits into two empty pieces and one stays.
    if (!words.empty() && words.back().empty())
        words.pop_back();  // after the last terminator
    return words;
}

TEST(ShellQuoteTest, TheShellGivesBackEveryWordAsItWas)
{
    // NUL is the separator because no argument can contain one, while newlines and blanks are
    // among the words under test. The line is joined from two calls: the first gives printf and
    // its format, the second takes the first word, here the empty one, in the program's place and
    // the rest as arguments. To the shell all of them are arguments of printf, and "-n" and
    // "--help" are plain data because they follow the format.
    const std::vector<std::string> words{
        "",   "plain", "my file.bin", "it's", "'", "\"q\"", "$HOME", "${x:-y}", "`id`", "$(id)", "*", "*.bin",
        "~",  "a\nb",  "tab\there",   "a;b",  "a|b", "a&b", "<x>", "back\\slash", "Größe 東京", "#c", "!x",
        "x=y", "-n",   "--help",      " lead", "trail ", "\\'\\",
    };
    // printf repeats its format for every word: each ends with a NUL.
    const std::string line = commandLine("printf", std::vector<std::string>{"%s\\0"}) + " " +
                             commandLine(words.front(), {words.begin() + 1, words.end()});
    EXPECT_EQ(wordsThroughShell(line), words);
}

TEST(ShellQuoteTest, CommandLineQuotesTheProgramAndEveryArgument)
{
    EXPECT_EQ(commandLine("/opt/halyard/halyard-cli", {"program", "--port", "/dev/ttyUSB0"}),
              "/opt/halyard/halyard-cli program --port /dev/ttyUSB0");
    // Each word is quoted on its own. The empty value of --app has to stay visible as '', or
    // --nvds would move up into its place.
    EXPECT_EQ(commandLine("/home/op/Halyard 2/halyard-cli", {"program", "--app", "", "--nvds", "a b"}),
              "'/home/op/Halyard 2/halyard-cli' program --app '' --nvds 'a b'");
    // Without arguments no blank trails the program.
    EXPECT_EQ(commandLine("halyard-cli", {}), "halyard-cli");
    // NAME=VALUE as the first word would be an assignment, not the program.
    EXPECT_EQ(commandLine("CC=cli", {"x=y"}), "'CC=cli' x=y");
    // After the command word the shell no longer reads x=y as an assignment, so it can stay bare
    // there and still arrives whole.
    EXPECT_EQ(wordsThroughShell(commandLine("printf", {"%s\\0", "x=y"})), std::vector<std::string>{"x=y"});
}

// ---------------------------------------------------------------- round trip

constexpr const char* kProgramDir = "/the/program/dir";

// A request as the window holds it: the application in flash at 115200, 16 MHz.
RunRequest flashRequest()
{
    // Only the port and the two paths are set; the rest keeps the defaults of RunRequest. The
    // loader lies outside kProgramDir on purpose: makeRunRequest sees nothing but the parsed
    // options and that directory, so this path can come back only if the arguments carried it.
    RunRequest r;
    r.portName = "/dev/ttyUSB0";
    r.appPath = "/home/op/images/app.bin";
    r.otaLoaderPath = "/opt/halyard/OTA.bin";
    return r;
}

// Equal in everything a run reads. The path of a file whose box is not
// ticked is not read (and the command line does not carry it).
void expectSameRun(const RunRequest& want, const RunRequest& got)
{
    // The port is not compared here, since the parser returns a list of ports; callers check that
    // list themselves.
    EXPECT_EQ(got.crystal, want.crystal);
    EXPECT_EQ(got.baudRow, want.baudRow);
    EXPECT_EQ(got.connection().hostBaud, want.connection().hostBaud);
    EXPECT_EQ(got.flashClockText, want.flashClockText);
    const OperationOptions& w = want.options;
    const OperationOptions& g = got.options;
    EXPECT_EQ(g.appLocation, w.appLocation);
    EXPECT_EQ(g.downloadApp, w.downloadApp);
    EXPECT_EQ(g.downloadNvds, w.downloadNvds);
    EXPECT_EQ(g.downloadData, w.downloadData);
    EXPECT_EQ(g.verify, w.verify);
    EXPECT_EQ(g.flashLock, w.flashLock);
    EXPECT_EQ(g.ota, w.ota);
    EXPECT_EQ(g.fastBoot, w.fastBoot);
    EXPECT_EQ(g.appAddress, w.appAddress);
    EXPECT_EQ(g.dataAddress, w.dataAddress);
    // A file that is not ticked must come back with an empty path, even when the window still
    // holds one.
    EXPECT_EQ(got.appPath, w.downloadApp ? want.appPath : "");
    EXPECT_EQ(got.nvdsPath, w.downloadNvds ? want.nvdsPath : "");
    EXPECT_EQ(got.dataPath, w.downloadData ? want.dataPath : "");
    // Addresses are compared as text and not as numbers, so a spelling that changes on the way
    // fails even if its value is the same.
    EXPECT_EQ(got.appFlashAddressText, want.appFlashAddressText);
    EXPECT_EQ(got.dataAddressText, want.dataAddressText);
    EXPECT_EQ(got.otaLoaderPath, want.otaLoaderPath);
}

struct RoundTripCase {
    const char* name;
    RunRequest request;
};

std::vector<RoundTripCase> roundTripCases()
{
    std::vector<RoundTripCase> cases;
    // Every case starts from a fresh flashRequest(), so a change made for one case cannot leak
    // into the next.
    auto add = [&](const char* name, auto&& change) {
        RunRequest r = flashRequest();
        change(r);
        cases.push_back({name, r});
    };
    add("the start-up state", [](RunRequest&) {});
    add("application in SRAM", [](RunRequest& r) {
        r.options.appLocation = AppLocation::Sram;
        r.options.verify = false;  // the window unticks and disables it
    });
    // The flash address is not where an SRAM application goes, yet the request still holds it, so
    // it has to make the trip too.
    add("SRAM, a non-default application address", [](RunRequest& r) {
        r.options.appLocation = AppLocation::Sram;
        r.options.verify = false;
        r.appFlashAddressText = "2000";
    });
    // No shell takes part in this round trip: the words go straight from programArguments to the
    // parser. Quotes, $HOME, * and the newline must therefore arrive untouched, which also means
    // that programArguments must not quote them itself.
    add("every file, odd paths", [](RunRequest& r) {
        r.options.downloadNvds = r.options.downloadData = true;
        r.appPath = "/home/op/my images/app 'v2' \"final\".bin";
        r.nvdsPath = "/tmp/$HOME/*.nvds";
        r.dataPath = "/tmp/Größe 東京/da\nta;1.bin";
        r.dataAddressText = "0x40000";
    });
    // The word after an option that takes a value belongs to that option, even when it starts with
    // dashes. Otherwise "--help" as a file name would turn the run into a request for help.
    add("paths that look like options", [](RunRequest& r) {
        r.options.downloadNvds = r.options.downloadData = true;
        r.appPath = "--help";
        r.nvdsPath = "-h";
        r.dataPath = "--port=x";
    });
    // A tick and its path are separate facts: downloadApp has to come back true with an empty
    // path, so an empty path must not be taken to mean an unticked box.
    add("empty paths with their boxes ticked", [](RunRequest& r) {
        r.options.downloadNvds = true;
        r.appPath = "";
        r.nvdsPath = "";
    });
    add("paths of unticked boxes", [](RunRequest& r) {
        r.options.downloadApp = false;
        r.options.downloadData = true;
        r.nvdsPath = "/not/read.nvds";
        r.dataPath = "/data.bin";
    });
    add("NVDS only, verify ticked by the operator", [](RunRequest& r) {
        r.options.downloadApp = false;
        r.options.downloadNvds = true;
        r.nvdsPath = "cfg.nvds";
    });
    add("data only, verify off", [](RunRequest& r) {
        r.options.downloadApp = false;
        r.options.downloadData = true;
        r.options.verify = false;
        r.dataPath = "d.bin";
    });
    add("no box ticked", [](RunRequest& r) {
        r.options.downloadApp = false;
        r.options.verify = false;
    });
    add("verify off", [](RunRequest& r) { r.options.verify = false; });
    add("lock", [](RunRequest& r) { r.options.flashLock = true; });
    add("OTA with its loader beside a blank", [](RunRequest& r) {
        r.options.ota = true;
        r.otaLoaderPath = "/opt/Halyard 2/OTA 'loader'.bin";
    });
    add("fast boot", [](RunRequest& r) { r.options.fastBoot = true; });
    add("every flag", [](RunRequest& r) {
        r.options.verify = false;
        r.options.flashLock = r.options.ota = r.options.fastBoot = true;
    });
    add("a slower flash clock", [](RunRequest& r) { r.flashClockText = flashClocksOf(Crystal::Mhz16).back(); });
    // Leading blanks and a dash must survive as typed, because the text itself is compared.
    add("data address typed oddly", [](RunRequest& r) {
        r.options.downloadData = true;
        r.dataPath = "d.bin";
        r.dataAddressText = "  -0x";
    });
    // The data file is not ticked here, but its address is compared all the same: an empty text
    // must come back empty and not as a default.
    add("data address empty", [](RunRequest& r) { r.dataAddressText = ""; });
    add("application address in capitals, no prefix", [](RunRequest& r) { r.appFlashAddressText = "0X0001A00"; });
    add("a port path with a blank", [](RunRequest& r) { r.portName = "/tmp/my ports/target 'A'"; });
    for (const Crystal crystal : {Crystal::Mhz16, Crystal::Mhz32}) {
        const bool is32 = crystal == Crystal::Mhz32;
        // First, default and last row for both crystals make six cases. The command line names a
        // rate and not a row, so the parser has to find its way back to the same row.
        for (const std::size_t row : {std::size_t{0}, defaultBaudRow(crystal), kBaudRateTable.size() - 1}) {
            RunRequest r = flashRequest();
            r.crystal = crystal;
            r.baudRow = row;
            // Picks a clock from the crystal's own list: the first for 32 MHz, the second for 16
            // MHz, whose list must therefore have at least two entries.
            r.flashClockText = flashClocksOf(crystal)[is32 ? 0 : 1];
            cases.push_back({is32 ? "32 MHz, a baud row" : "16 MHz, a baud row", r});
        }
    }
    return cases;
}

TEST(ProgramArgumentsTest, TheCliReadsBackTheRequest)
{
    for (const RoundTripCase& c : roundTripCases()) {
        // The row is part of the trace because the baud cases of one crystal share a name.
        SCOPED_TRACE(std::string(c.name) + " (row " + std::to_string(c.request.baudRow) + ")");
        const std::vector<std::string> args = programArguments(c.request);
        // Fatal, since front() on an empty vector is undefined.
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args.front(), "program");
        const cli::ParsedCommandLine parsed = parseCommandLine(args);
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.command, Command::Program);
        EXPECT_EQ(parsed.options.ports, std::vector<std::string>{c.request.portName});
        EXPECT_FALSE(parsed.options.recordText);
        EXPECT_FALSE(parsed.options.json);
        expectSameRun(c.request, cli::makeRunRequest(parsed.options, kProgramDir));
    }
}

TEST(ProgramArgumentsTest, SaysOnlyWhatIsTickedAndNoVerifyOnlyWhereTheCliWouldVerify)
{
    RunRequest r = flashRequest();
    // Compares whole words, so "--data-address" would not count as "--data".
    auto has = [](const std::vector<std::string>& args, const std::string& word) {
        return std::find(args.begin(), args.end(), word) != args.end();
    };
    std::vector<std::string> args = programArguments(r);
    for (const char* absent : {"--nvds", "--data", "--no-verify", "--lock", "--ota", "--fast-boot"})
        EXPECT_FALSE(has(args, absent)) << absent;
    // These are given even where they hold default values, and the loader even with OTA off, so
    // the copied command does not depend on the defaults of the CLI.
    for (const char* present : {"--app", "--crystal", "--baud", "--location", "--flash-clock", "--ota-loader"})
        EXPECT_TRUE(has(args, present)) << present;

    // SRAM and no download: the CLI does not verify, so --no-verify is not needed.
    r.options.appLocation = AppLocation::Sram;
    r.options.verify = false;
    EXPECT_FALSE(has(programArguments(r), "--no-verify"));
    // Starts over from flash, so that the missing download alone has to account for the absent
    // --no-verify.
    r = flashRequest();
    r.options.downloadApp = false;
    r.options.verify = false;
    EXPECT_FALSE(has(programArguments(r), "--no-verify"));
}

TEST(ProgramArgumentsTest, AnApplicationAddressTheCliRefusesIsGivenAsTheAddressTheRunReads)
{
    for (const std::string text : {" 0x1100", "0x000001100", "0x2000 ", "1a00zz"}) {
        RunRequest r = flashRequest();
        r.appFlashAddressText = text;
        const cli::ParsedCommandLine parsed = parseCommandLine(programArguments(r));
        ASSERT_EQ(parsed.error, "") << text;
        const RunRequest got = cli::makeRunRequest(parsed.options, kProgramDir);
        // The spelling is allowed to change here, so both texts are compared by the value
        // parseHexField reads from them.
        EXPECT_EQ(parseHexField(got.appFlashAddressText), parseHexField(text)) << text;
    }
}

// ---------------------------------------------------------------- station

TEST(StationArgumentsTest, WithAJobTheJobFileStandsForTheRunsOptionsAndTheCliTakesIt)
{
    IdentityPool pool;
    pool.area = "data";
    pool.offset = 8;
    pool.width = 4;
    pool.first = 1000;
    pool.last = 1999;
    // The initialiser gives ports, record, station name, identity and board count, in that order.
    // The pool is filled in on purpose, to show that a job keeps --identity off the line although
    // the station has one.
    StationCommand station{{"/dev/ttyUSB0", "/dev/ttyUSB1"}, "line.sqlite", "st-2", pool, 10};
    station.jobPath = "/srv/jobs/sensor 2.1.json";
    station.lot = "L-2027-01";
    station.operatorName = "ana";
    const std::vector<std::string> args = stationArguments(flashRequest(), station);
    const auto has = [&](const std::string& word) { return std::find(args.begin(), args.end(), word) != args.end(); };
    EXPECT_FALSE(has("--app")) << "the job fixes the options";
    EXPECT_FALSE(has("--identity"));
    const cli::ParsedCommandLine parsed = parseCommandLine(args);
    ASSERT_EQ(parsed.error, "");
    // value_or turns an option that was not given into an ordinary mismatch, with no access to an
    // empty optional.
    EXPECT_EQ(parsed.options.runJobPath.value_or(""), station.jobPath);
    EXPECT_EQ(parsed.options.ports, station.ports);
    EXPECT_EQ(parsed.options.lot.value_or(""), "L-2027-01");
    EXPECT_EQ(parsed.options.operatorName.value_or(""), "ana");
    EXPECT_EQ(parsed.options.boards, 10u);
}

TEST(StationArgumentsTest, TheCliReadsBackTheFixturesRecordNameBoardsAndIdentity)
{
    IdentityPool nvdsPool;
    nvdsPool.area = "nvds";
    nvdsPool.offset = 0x10;
    nvdsPool.width = 6;
    nvdsPool.first = 0xC0FFEE000001;
    nvdsPool.last = 0xC0FFEE0000FF;
    // Both bounds lie above the signed 64-bit range, so reading them as signed numbers would fail.
    // The pool holds last - first + 1 = 0x7FFFFFFFFFFFFFFF values, which is just the signed
    // maximum.
    IdentityPool widest;  // eight bytes, the largest pool a record counts
    widest.area = "data";
    widest.offset = 0;
    widest.width = 8;
    widest.first = 0x8000000000000001;
    widest.last = 0xFFFFFFFFFFFFFFFF;
    // First and last are equal, which is a valid pool of exactly one value.
    IdentityPool single;
    single.area = "data";
    single.offset = 4095;
    single.width = 1;
    single.first = single.last = 0x7F;
    IdentityPool named = nvdsPool;  // in a space of its own
    named.space = "serial_no-2";

    struct Case {
        const char* name;
        StationCommand station;
        RunRequest request;
    };
    // Differs from flashRequest() in files, crystal, baud row, clock, verify and lock, so a run
    // option that stationArguments drops shows up as a difference.
    RunRequest everyFile = flashRequest();
    everyFile.options.downloadNvds = everyFile.options.downloadData = true;
    everyFile.nvdsPath = "/srv/line 1/cfg 'A'.nvds";
    everyFile.dataPath = "/srv/line 1/data.bin";
    everyFile.dataAddressText = "0x30000";
    everyFile.crystal = Crystal::Mhz32;
    everyFile.baudRow = kBaudRateTable.size() - 1;
    everyFile.flashClockText = defaultFlashClock(Crystal::Mhz32);
    everyFile.options.verify = false;
    everyFile.options.flashLock = true;
    // An empty record or name and a nullopt identity or board count mean "not given".
    const Case cases[] = {
        {"one fixture, nothing else", {{"/dev/ttyUSB0"}, "", "", std::nullopt, std::nullopt}, flashRequest()},
        {"fixtures, a PostgreSQL record, a name, boards and an NVDS identity",
         {{"/dev/pts/3", "/tmp/my fixtures/fixture 2", "/dev/ttyACM0"},
          "postgresql://op@db.line:5433/production",
          "Line 1 'A'",
          nvdsPool,
          500},
         everyFile},
        {"an SQLite file with a blank and the widest pool",
         {{"/dev/ttyUSB1", "/dev/ttyUSB2"}, "/srv/records/line $1.sqlite", "st-7", widest, 1},
         everyFile},
        {"a pool of one value", {{"/dev/ttyUSB0"}, "r.sqlite", "", single, std::nullopt}, everyFile},
        {"an identity in a named space", {{"/dev/ttyUSB0"}, "r.sqlite", "", named, std::nullopt}, everyFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> args = stationArguments(c.request, c.station);
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args.front(), "station");
        const cli::ParsedCommandLine parsed = parseCommandLine(args);
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.command, Command::Station);
        const cli::CliOptions& o = parsed.options;
        EXPECT_EQ(o.ports, c.station.ports);
        // With no record the option must be absent altogether, which is not the same as present
        // and empty.
        if (c.station.record.empty())
            EXPECT_FALSE(o.recordText);
        else
            EXPECT_EQ(o.recordText.value_or("(none)"), c.station.record);
        EXPECT_EQ(o.stationName, c.station.station);
        EXPECT_EQ(o.boards, c.station.boards);
        // Fatal, because the block below reads the identity on both sides after testing only the
        // parsed one.
        ASSERT_EQ(o.identity.has_value(), c.station.identity.has_value());
        if (o.identity) {
            EXPECT_EQ(o.identity->area, c.station.identity->area);
            EXPECT_EQ(o.identity->offset, c.station.identity->offset);
            EXPECT_EQ(o.identity->width, c.station.identity->width);
            EXPECT_EQ(o.identity->first, c.station.identity->first);
            EXPECT_EQ(o.identity->last, c.station.identity->last);
            EXPECT_EQ(o.identity->key(), c.station.identity->key()) << "the same pool continues in the record";
            EXPECT_EQ(o.identity->space, c.station.identity->space);
            // NAME= only for a space that is not the default one.
            const auto given = std::find(args.begin(), args.end(), "--identity");
            // Makes sure a word follows --identity before given[1] is read.
            ASSERT_TRUE(given != args.end() && given + 1 != args.end());
            // Checks both directions: the named pool must start with "serial_no-2=", and a pool in
            // the default space must not carry its name.
            EXPECT_EQ(given[1].starts_with(c.station.identity->space + "="),
                      c.station.identity->space != kDefaultIdentitySpace)
                << given[1];
        }
        expectSameRun(c.request, cli::makeRunRequest(o, kProgramDir));
    }
}

TEST(StationArgumentsTest, TheWholeLineThroughTheShellParsesTheSame)
{
    RunRequest r = flashRequest();
    r.appPath = "/srv/line 1/app 'v3'.bin";
    StationCommand station{{"/dev/pts/3", "/tmp/fixture $2"}, "/srv/rec ords.sqlite", "Line \"1\"", std::nullopt, 3};
    const std::vector<std::string> args = stationArguments(r, station);
    const std::string line = commandLine("printf", std::vector<std::string>{"%s\\0"}) + " " +
                             commandLine(args.front(), {args.begin() + 1, args.end()});
    // Comparing with args is enough: the parser sees only these words, so equal words parse alike.
    // "station" sits in the program's place of the second call and reaches printf as its first
    // word.
    EXPECT_EQ(wordsThroughShell(line), args);
}

}  // namespace
}  // namespace halyard::test
