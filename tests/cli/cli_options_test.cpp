// The command line as the dialog's controls: defaults, the boxes that the
// file options tick, the verify rule, and what parsing refuses.
#include "job/login_name.h"
#include "cli/options.h"
#include "cli/run_setup.h"
#include "protocol/target_facts.h"

#include <QSysInfo>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace halyard::cli {
namespace {

// The list starts at the command, without a program name. Tests read an empty error as "accepted"
// and check it with ASSERT_EQ before they look at the options.
ParsedCommandLine parse(std::vector<std::string> args)
{
    return parseCommandLine(args);
}

// With only a port given, every field keeps its default. Addresses and the flash clock are
// compared as text, because the request carries them as a user would type them, down to the
// leading zeros of 0x00001100.
TEST(CliOptions, ProgramDefaultsAreTheDialogsStartUpDefaults)
{
    const ParsedCommandLine p = parse({"program", "--port", "/dev/ttyS0"});
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.command, Command::Program);
    // The second argument is the folder in which the default OTA loader is looked for:
    // "/opt/halyard/bin" gives "/opt/halyard/bin/OTA.bin".
    const RunRequest s = makeRunRequest(p.options, "/opt/halyard/bin");
    EXPECT_EQ(s.crystal, Crystal::Mhz16);
    // baudRow is an index into the table, and the rate of a row is asked for per crystal, so the
    // test checks the resulting rate and does not depend on the row's position.
    EXPECT_EQ(kBaudRateTable[s.baudRow].hostRate(s.crystal), 115200u);
    EXPECT_EQ(s.flashClockText, "8000000");
    EXPECT_EQ(s.otaLoaderPath, "/opt/halyard/bin/OTA.bin");
    const RunRequest& r = s;
    EXPECT_EQ(r.options.appLocation, AppLocation::Flash);
    EXPECT_FALSE(r.options.downloadApp);
    EXPECT_FALSE(r.options.downloadNvds);
    EXPECT_FALSE(r.options.downloadData);
    EXPECT_FALSE(r.options.verify) << "no download box ticked";
    EXPECT_FALSE(r.options.flashLock);
    EXPECT_FALSE(r.options.ota);
    EXPECT_FALSE(r.options.fastBoot);
    EXPECT_EQ(r.appFlashAddressText, "0x00001100");
    EXPECT_EQ(r.dataAddressText, "0x10000");
}

// Mixes "--name=value" with "--name value" to show that both forms are read. --verify does not
// appear on the line: o.verify is true because images are downloaded.
TEST(CliOptions, EveryOptionReachesItsControl)
{
    const ParsedCommandLine p =
        parse({"program", "--port=/dev/a", "--port", "/dev/b", "--crystal", "32", "--baud=921600", "--app", "a.bin",
               "--app-address", "2000", "--nvds", "c.nvds", "--data", "d.bin", "--data-address", "  0x30000",
               "--lock", "--ota", "--ota-loader", "/x/OTA.bin", "--fast-boot", "--flash-clock", "99", "--json"});
    ASSERT_EQ(p.error, "");
    // A repeated --port collects its values in the order given; it does not replace the earlier
    // one.
    EXPECT_EQ(p.options.ports, (std::vector<std::string>{"/dev/a", "/dev/b"}));
    EXPECT_TRUE(p.options.json);
    // The folder is not used here, since an explicit --ota-loader takes the place of the default
    // path.
    const RunRequest s = makeRunRequest(p.options, "/unused");
    EXPECT_EQ(s.crystal, Crystal::Mhz32);
    EXPECT_EQ(kBaudRateTable[s.baudRow].hostRate(s.crystal), 921600u);
    EXPECT_EQ(s.flashClockText, "99") << "out of range, but the run judges it";
    EXPECT_EQ(s.otaLoaderPath, "/x/OTA.bin");
    const RunRequest& r = s;
    EXPECT_EQ(r.appPath, "a.bin");
    EXPECT_EQ(r.nvdsPath, "c.nvds");
    EXPECT_EQ(r.dataPath, "d.bin");
    const OperationOptions& o = r.options;
    EXPECT_TRUE(o.downloadApp && o.downloadNvds && o.downloadData && o.verify && o.flashLock && o.ota && o.fastBoot);
    EXPECT_EQ(r.appFlashAddressText, "2000");
    EXPECT_EQ(r.dataAddressText, "  0x30000") << "passed as typed";
}

// Verify is worked out, not given: it is on when an app, NVDS or data image is downloaded to
// flash, and off with --no-verify, with --location sram, or when there is nothing to download, as
// with --lock alone.
TEST(CliOptions, VerifyFollowsTheDownloadBoxes)
{
    struct Case {
        std::vector<std::string> extra;
        bool verify;
    };
    const Case cases[] = {
        {{"--app", "a.bin"}, true},
        {{"--app", "a.bin", "--no-verify"}, false},
        {{"--nvds", "c.nvds"}, true},
        {{"--data", "d.bin"}, true},
        {{"--lock"}, false},
        {{"--location", "sram", "--app", "a.bin"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"program", "--port", "/dev/a"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ParsedCommandLine p = parse(args);
        ASSERT_EQ(p.error, "") << c.extra.front();
        // Two cases start with --app; the number of arguments, 2 or 3, tells them apart in a
        // failure message.
        EXPECT_EQ(makeRunRequest(p.options, "").options.verify, c.verify) << c.extra.front() << " " << c.extra.size();
    }
}

// The default flash clock depends on the crystal, 16000000 here against 8000000 at 16 MHz, while
// the default rate stays 115200 for both.
TEST(CliOptions, ThirtyTwoMegahertzDefaultsToItsFirstFlashClock)
{
    const ParsedCommandLine p = parse({"program", "--port", "/dev/a", "--crystal", "32"});
    ASSERT_EQ(p.error, "");
    const RunRequest s = makeRunRequest(p.options, "");
    EXPECT_EQ(s.flashClockText, "16000000");
    EXPECT_EQ(kBaudRateTable[s.baudRow].hostRate(s.crystal), 115200u);
}

// Only asks that some error comes back, not which one, so keep each line wrong in one way; lines
// wrong in two ways would still pass if one of the checks were lost. The tests further down
// compare exact texts.
TEST(CliOptions, RefusesWhatTheDialogWouldNotAllow)
{
    // Some refusals turn on size: 0x123456789 needs 33 bits, and the range 1-256 does not fit an
    // identity of one byte, whose largest value is 255. The range 9-1 runs backwards, and
    // --data-address at the end of a line has no value.
    const std::vector<std::vector<std::string>> refused{
        {"program"},
        {"program", "--port", "/dev/a", "--port", "/dev/a"},
        {"program", "--port", "/dev/a", "--baud", "2400", "--crystal", "32"},
        {"program", "--port", "/dev/a", "--baud", "115201"},
        {"program", "--port", "/dev/a", "--baud", "-9600"},
        {"program", "--port", "/dev/a", "--crystal", "24"},
        {"program", "--port", "/dev/a", "--location", "rom"},
        {"program", "--port", "/dev/a", "--location", "sram", "--data", "d.bin"},
        {"program", "--port", "/dev/a", "--location", "sram", "--ota"},
        {"program", "--port", "/dev/a", "--flash-clock", "8MHz"},
        {"program", "--port", "/dev/a", "--app-address", "0x"},
        {"program", "--port", "/dev/a", "--app-address", "0x123456789"},
        {"program", "--port", "/dev/a", "--json=yes"},
        {"program", "--port", "/dev/a", "--data-address"},
        {"info", "--port", "/dev/a", "--app", "a.bin"},
        {"info", "--port", "/dev/a", "--port", "/dev/b"},
        {"erase", "--port", "/dev/a"},
        {},
        // The record, the station and the identities.
        {"program", "--port", "/dev/a", "--identity", "nvds:0:6", "--identity-range", "1-9"},  // no --record
        {"program", "--port", "/dev/a", "--boards", "3"},
        {"program", "--port", "/dev/a", "--station", "s1"},
        {"station", "--port", "/dev/a", "--identity", "nvds:0:6"},
        {"station", "--port", "/dev/a", "--identity-range", "1-9"},
        {"station", "--port", "/dev/a", "--identity", "app:0:6", "--identity-range", "1-9"},
        {"station", "--port", "/dev/a", "--identity", "nvds:0:9", "--identity-range", "1-9"},
        {"station", "--port", "/dev/a", "--identity", "nvds:0:1", "--identity-range", "1-256"},
        {"station", "--port", "/dev/a", "--identity", "nvds:0:2", "--identity-range", "9-1"},
        {"station", "--port", "/dev/a", "--identity", "my mac=nvds:0:6", "--identity-range", "1-9"},
        {"station", "--port", "/dev/a", "--identity", "=nvds:0:6", "--identity-range", "1-9"},
        {"station", "--port", "/dev/a", "--identity", "a=nvds:0:6", "--identity", "b=data:0:4", "--identity-range",
         "1-9"},
        {"station", "--port", "/dev/a", "--identity", "nvds:0:6", "--identity-range", "1-9", "--identity-range",
         "10-19"},
        {"station", "--port", "/dev/a", "--boards", "0"},
        {"station", "--port", "/dev/a", "--boards", "many"},
        {"station", "--port", "/dev/a", "--record", ""},
        {"station", "--port", "/dev/a", "--record", "postgresql://host:0/db"},
        {"station", "--port", "/dev/a", "--station", ""},
        {"station", "--port", "/dev/a", "--format", "csv"},
        {"station"},
        {"record"},
        {"record", "list"},
        {"record", "export", "--format", "xml"},
        {"record", "export", "--port", "/dev/a"},
        {"record", "summary", "--boards", "3"},
    };
    for (const auto& args : refused) {
        // The message shows the whole command line, as many of them share the same first words.
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_NE(parse(args).error, "") << joined;
    }
}

// Arguments are read from left to right: --help wins over what is merely missing, such as the port
// of program, but an unknown option in front of it is reported first.
TEST(CliOptions, HelpAnywhereAsksForTheUsage)
{
    EXPECT_NE(parse({"program", "--bogus", "--help"}).error, "") << "an unknown option before --help";
    EXPECT_EQ(parse({"program", "--help"}).command, Command::Help);
    EXPECT_EQ(parse({"--help"}).command, Command::Help);
    EXPECT_EQ(parse({"ports"}).error, "");
    EXPECT_EQ(parse({"--version"}).command, Command::Version);
}

// The usage text is the man page's source: every option a command takes is in it.
TEST(CliOptions, TheUsageNamesEveryOption)
{
    // The names come from the same optionNames that the parser's commands are described by, so a
    // new option without a usage entry fails here; no list in this test has to be extended for it.
    const std::string usage = usageText();
    EXPECT_TRUE(usage.starts_with("Usage: halyard-cli ")) << "the form help2man reads";
    // The blanks around the name are part of the search: without the one behind it, "--app" would
    // be found in "--app-address" and "--data" in "--data-address". A new command has to be added
    // to this list by hand.
    for (const Command command : {Command::Info, Command::Connect, Command::Program, Command::Station,
                                  Command::Record, Command::Read, Command::Erase, Command::Write, Command::Verify})
        for (const std::string& name : optionNames(command))
            EXPECT_NE(usage.find("  " + name + " "), std::string::npos) << name;
    // job has no single set of options: each action has its own, hence the overload that takes an
    // action.
    for (const JobAction action : {JobAction::Create, JobAction::Show, JobAction::Sign, JobAction::Verify})
        for (const std::string& name : optionNames(action))
            EXPECT_NE(usage.find("  " + name + " "), std::string::npos) << name;
}

// Covers the job command in three parts: what create stores, what the other actions store, and the
// exact text of each refusal, including those for program and station when they are given a job.
TEST(CliOptions, JobTakesItsActionItsFileAndTheOptionsOfProgram)
{
    const ParsedCommandLine create =
        parse({"job", "create", "line.job", "--name", "sensor", "--version", "2.1", "--app", "a.bin", "--data",
               "d.bin", "--crystal", "32", "--baud", "921600", "--lock", "--no-verify", "--readback", "all",
               "--identity", "mac=data:0x20:6", "--identity-range", "1-100"});
    ASSERT_EQ(create.error, "");
    EXPECT_EQ(create.command, Command::Job);
    EXPECT_EQ(create.options.jobAction, JobAction::Create);
    EXPECT_EQ(create.options.jobPath, "line.job");
    EXPECT_EQ(create.options.jobName, "sensor");
    EXPECT_EQ(create.options.jobVersion, "2.1");
    EXPECT_EQ(create.options.readback, Readback::All);
    EXPECT_EQ(create.options.run.appPath, "a.bin");
    // --lock lands in the run's own options, while --no-verify is kept as a flag beside the run,
    // where makeRunRequest can take it into account.
    EXPECT_TRUE(create.options.run.options.flashLock);
    EXPECT_TRUE(create.options.noVerify);
    EXPECT_EQ(create.options.run.crystal, Crystal::Mhz32);
    // The identity is optional, so it is asserted before it is dereferenced; a missing one then
    // ends the test instead of reading an empty value.
    ASSERT_TRUE(create.options.identity);
    EXPECT_EQ(create.options.identity->space, "mac");
    // Without --readback the policy is Written, so a job never depends on the option being given.
    EXPECT_EQ(parse({"job", "create", "j", "--name", "n", "--version", "1"}).options.readback, Readback::Written);

    // The job's file may stand between options, and a repeated --trust collects its files in
    // order, in either spelling.
    const ParsedCommandLine verify = parse({"job", "verify", "--trust", "a.pem", "line.job", "--trust=b.pem"});
    ASSERT_EQ(verify.error, "");
    EXPECT_EQ(verify.options.jobAction, JobAction::Verify);
    EXPECT_EQ(verify.options.jobPath, "line.job");
    EXPECT_EQ(verify.options.trustFiles, (std::vector<std::string>{"a.pem", "b.pem"}));
    const ParsedCommandLine sign = parse({"job", "sign", "line.job", "--key", "k.pem"});
    ASSERT_EQ(sign.error, "");
    EXPECT_EQ(sign.options.keyPath, "k.pem");
    EXPECT_EQ(parse({"job", "show", "line.job"}).error, "");
    EXPECT_EQ(parse({"job", "--help"}).command, Command::Help);

    // Exact texts also fix which error comes first: "job create j --port /dev/a" lacks a name and
    // a version as well, but the unknown option is what gets reported. With --job, each option
    // that the job already fixes is refused rather than overriding it.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"job"}, "job needs create, show, sign or verify"},
        {{"job", "run", "j"}, "job takes create, show, sign or verify, not 'run'"},
        {{"job", "show"}, "job show JOB: the job's file is missing"},
        {{"job", "show", "a", "b"}, "job show JOB takes one file, not 2"},
        {{"job", "create", "--name", "n", "--version", "1"}, "job create OUT: the file to write is missing"},
        {{"job", "create", "j", "--version", "1"}, "job create needs --name NAME"},
        {{"job", "create", "j", "--name", "n"}, "job create needs --version VER"},
        {{"job", "create", "j", "--name", "", "--version", "1"}, "--name needs the job's name"},
        {{"job", "create", "j", "--name", "n", "--version", "1", "--readback", "none"},
         "--readback takes all or written, not 'none'"},
        {{"job", "create", "j", "--name", "n", "--version", "1", "--baud", "12345"},
         "--baud 12345 is not a rate of the 16 MHz crystal (" + ratesOf(Crystal::Mhz16) + ")"},
        {{"job", "create", "j", "--name", "n", "--version", "1", "--location", "sram", "--nvds", "c.nvds"},
         "--nvds cannot be used with --location sram"},
        {{"job", "create", "j", "--name", "n", "--version", "1", "--identity", "data:0:4"},
         "--identity needs --identity-range"},
        {{"job", "create", "j", "--port", "/dev/a"}, "unknown option '--port' for job create"},
        {{"job", "create", "j", "--record", "r.sqlite"}, "unknown option '--record' for job create"},
        {{"job", "create", "j", "--json"}, "unknown option '--json' for job create"},
        {{"job", "sign", "j"}, "job sign needs --key KEY.pem (an Ed25519 private key)"},
        {{"job", "sign", "j", "--key", "k.pem", "--trust", "a.pem"}, "unknown option '--trust' for job sign"},
        {{"job", "verify", "j", "--key", "k.pem"}, "unknown option '--key' for job verify"},
        {{"job", "show", "j", "--app", "a.bin"}, "unknown option '--app' for job show"},
        {{"program", "--port", "/dev/a", "--trust", "a.pem"}, "--trust goes with --job"},
        {{"station", "--port", "/dev/a", "--allow-unsigned"}, "--allow-unsigned goes with --job"},
        {{"station", "--port", "/dev/a", "--job", "j", "--app", "a.bin"},
         "--app cannot be given with --job: the job fixes it"},
        {{"program", "--port", "/dev/a", "--job", "j", "--baud", "9600"},
         "--baud cannot be given with --job: the job fixes it"},
        {{"station", "--port", "/dev/a", "--job", "j", "--identity-range", "1-2"},
         "--identity-range cannot be given with --job: the job fixes it"},
        {{"program", "--port", "/dev/a", "--job", "j", "--no-verify"},
         "--no-verify cannot be given with --job: the job fixes it"},
        {{"station", "--port", "/dev/a", "--job", ""}, "--job needs a job file"},
        {{"station", "--port", "/dev/a", "--name", "n"}, "unknown option '--name' for station"},
    };
    for (const auto& [args, error] : refused) {
        // {"job"} has a single argument, so the second one is read only if it exists.
        SCOPED_TRACE(args.front() + " " + (args.size() > 1 ? args[1] : ""));
        EXPECT_EQ(parse(args).error, error);
    }
}

// station shares the option handling of program and adds its own. Unlike info, it takes several
// ports, and the rest of the line applies to all of them together.
TEST(CliOptions, StationTakesEveryProgramOptionAndItsOwn)
{
    const ParsedCommandLine p =
        parse({"station", "--port", "/dev/a", "--port", "/dev/b", "--app", "a.bin", "--nvds", "c.nvds", "--baud",
               "460800", "--json", "--record", "postgresql://line@db.local:5433/production", "--station", "bay-2",
               "--boards", "100", "--identity", "nvds:0x10:6", "--identity-range",
               "C0:FF:EE:00:00:01-C0:FF:EE:00:FF:FF"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.command, Command::Station);
    EXPECT_EQ(p.options.ports, (std::vector<std::string>{"/dev/a", "/dev/b"}));
    EXPECT_TRUE(p.options.run.options.downloadNvds);
    EXPECT_TRUE(p.options.json);
    EXPECT_EQ(p.options.record.kind, RecordLocation::Kind::PostgreSql);
    ASSERT_EQ(p.options.record.hosts.size(), 1u);
    EXPECT_EQ(p.options.record.hosts[0].port, 5433);
    EXPECT_EQ(p.options.stationName, "bay-2");
    EXPECT_EQ(p.options.boards, 100u);
    ASSERT_TRUE(p.options.identity);
    EXPECT_EQ(p.options.identity->area, "nvds");
    EXPECT_EQ(p.options.identity->offset, 0x10u);
    EXPECT_EQ(p.options.identity->width, 6u);
    // The range was typed as two addresses with colons: C0:FF:EE:00:00:01 becomes 0xC0FFEE000001.
    // Only the "-" separates the two ends, and both values fit the width of 6 bytes.
    EXPECT_EQ(p.options.identity->first, 0xC0FFEE000001u);
    EXPECT_EQ(p.options.identity->last, 0xC0FFEE00FFFFu);
    EXPECT_EQ(p.options.identity->space, "identity") << "no name: the default space";

    // The part before "=" names the space and may itself contain a hyphen; the rest is area,
    // offset and width, so data:4:4 means four bytes at offset 4 of the data image.
    const ParsedCommandLine named = parse({"station", "--port", "/dev/a", "--app", "a.bin", "--identity",
                                           "serial-no=data:4:4", "--identity-range", "1000-1999"});
    ASSERT_EQ(named.error, "");
    ASSERT_TRUE(named.options.identity);
    EXPECT_EQ(named.options.identity->space, "serial-no");
    EXPECT_EQ(named.options.identity->area, "data");
    // Neither identity has a range here, yet the duplicate is what gets reported.
    EXPECT_EQ(parse({"station", "--port", "/dev/a", "--identity", "a=nvds:0:6", "--identity", "b=nvds:8:6"}).error,
              "--identity is given twice: a board gets one identity");

    // Without --record the station writes the user's default record;
    // without --boards it runs until interrupted.
    const ParsedCommandLine plain = parse({"station", "--port", "/dev/a", "--app", "a.bin"});
    ASSERT_EQ(plain.error, "");
    // recordText tells whether --record was given, and record says where to write. For station the
    // second is filled in even when the first is empty.
    EXPECT_FALSE(plain.options.recordText);
    EXPECT_EQ(plain.options.record.kind, RecordLocation::Kind::SqliteFile);
    EXPECT_EQ(plain.options.record.path, defaultRecordPath());
    // No value means no limit, which is why --boards 0 is refused instead of standing for
    // "endless".
    EXPECT_FALSE(plain.options.boards);
    EXPECT_FALSE(plain.options.identity);
}

// Checks the way from the options through provenanceOf to the values kept with a run, then the
// defaults, and last that both options are refused where nothing is recorded.
TEST(CliOptions, LotAndOperatorGoIntoEveryBoardsProvenance)
{
    const ParsedCommandLine station = parse({"station", "--port", "/dev/a", "--app", "a.bin", "--lot", "L-0042, rev B",
                                             "--operator", "ana"});
    ASSERT_EQ(station.error, "");
    RunProvenance p = provenanceOf(station.options);
    EXPECT_EQ(p.lot, "L-0042, rev B");
    EXPECT_EQ(p.operatorName, "ana");
    EXPECT_EQ(p.toolVersion, kHalyardVersion);
    EXPECT_EQ(p.host, QSysInfo::machineHostName().toStdString());
    EXPECT_FALSE(p.hasJob()) << "a run without a job names none";

    // Defaults: no lot, the login name as the operator (the account of the
    // effective user, whatever the environment says).
    const passwd* account = getpwuid(geteuid());
    // getpwuid returns null when the user id has no account entry, so this must hold before the
    // name is read.
    ASSERT_NE(account, nullptr);
    // Copied into a string, because the entry may lie in static storage that a later getpwuid call
    // overwrites, and the name is needed until the end of the test.
    const std::string login = account->pw_name;
    // Set to a name that differs from the account's, so an operator taken from the environment
    // would show up as "somebody-else".
    qputenv("LOGNAME", "somebody-else");
    const ParsedCommandLine plain = parse({"station", "--port", "/dev/a", "--app", "a.bin"});
    ASSERT_EQ(plain.error, "");
    // Must run while LOGNAME still holds the false name; after qunsetenv the comparison would no
    // longer show that the variable is ignored.
    p = provenanceOf(plain.options);
    qunsetenv("LOGNAME");
    EXPECT_EQ(p.lot, "");
    EXPECT_EQ(p.operatorName, login);
    EXPECT_EQ(job::loginName(), login);

    // program accepts a lot and an operator only together with --record; station needs no such
    // option, since it writes to a record in any case.
    const ParsedCommandLine recorded =
        parse({"program", "--port", "/dev/a", "--app", "a.bin", "--record", "r.sqlite", "--lot", "7", "--operator", "bo"});
    ASSERT_EQ(recorded.error, "");
    EXPECT_EQ(provenanceOf(recorded.options).lot, "7");

    // An empty --operator is not the same as none: leaving it out gives the login name, while
    // giving it without a name is an error.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } refused[] = {
        {{"program", "--port", "/dev/a", "--app", "a.bin", "--lot", "7"},
         "--lot needs --record: it is kept in the production record"},
        {{"program", "--port", "/dev/a", "--app", "a.bin", "--operator", "bo"},
         "--operator needs --record: it is kept in the production record"},
        {{"station", "--port", "/dev/a", "--app", "a.bin", "--operator", ""}, "--operator needs a name"},
        {{"record", "export", "--lot", "7"}, "unknown option '--lot' for record export"},
    };
    for (const auto& [args, error] : refused)
        EXPECT_EQ(parse(args).error, error) << args.back();
}

// With no further options export writes CSV from the default record. The format and the record can
// be given in any order after the action.
TEST(CliOptions, RecordTakesItsActionThenTheRecordAndTheFormat)
{
    const ParsedCommandLine csv = parse({"record", "export"});
    ASSERT_EQ(csv.error, "");
    EXPECT_EQ(csv.command, Command::Record);
    EXPECT_EQ(csv.options.recordAction, RecordAction::Export);
    EXPECT_EQ(csv.options.recordFormat, RecordFormat::Csv);

    const ParsedCommandLine jsonl = parse({"record", "export", "--record=r.sqlite", "--format", "jsonl"});
    ASSERT_EQ(jsonl.error, "");
    EXPECT_EQ(jsonl.options.recordFormat, RecordFormat::Jsonl);
    EXPECT_EQ(jsonl.options.record.path, "r.sqlite");

    const ParsedCommandLine summary = parse({"record", "summary", "--record", "postgresql://u@h/d"});
    ASSERT_EQ(summary.error, "");
    EXPECT_EQ(summary.options.recordAction, RecordAction::Summary);
    EXPECT_EQ(summary.options.record.database, "d");

    const ParsedCommandLine check = parse({"record", "check", "--record", "r.sqlite"});
    ASSERT_EQ(check.error, "");
    EXPECT_EQ(check.options.recordAction, RecordAction::Check);
    // verify is a command of its own and an action of job, but not of record, so the word is
    // refused here with the list of those that are.
    EXPECT_EQ(parse({"record", "verify"}).error,
              "record takes export, summary, check, find, import or report, not 'verify'");
    EXPECT_EQ(parse({"record"}).error, "record needs export, summary, check, find, import or report");

    // program records only when asked, and then may give identities.
    const ParsedCommandLine program = parse({"program", "--port", "/dev/a", "--record", "r.sqlite", "--identity",
                                             "data:4:4", "--identity-range", "1000-1999"});
    ASSERT_EQ(program.error, "");
    EXPECT_TRUE(program.options.recordText);
    EXPECT_EQ(program.options.identity->area, "data");
    EXPECT_FALSE(parse({"program", "--port", "/dev/a"}).options.recordText);
}

// Goes through what each record action accepts, then the refusals with their exact texts, and at
// the end the option lists that the actions offer.
TEST(CliOptions, RecordActionsTakeTheirArgumentFilterFormatAndOutput)
{
    const ParsedCommandLine exported =
        parse({"record", "export", "--since", "2026-12-31", "--until=2027-01-01 06:30", "--station", "line1-a",
               "--format", "jsonl"});
    ASSERT_EQ(exported.error, "");
    // Times are brought to one full form in UTC with milliseconds: a bare date means its midnight,
    // and "2027-01-01 06:30" gets its seconds filled with zeros. In that form the order as text is
    // also the order in time.
    EXPECT_EQ(exported.options.recordFilter.sinceUtc, "2026-12-31T00:00:00.000Z");
    EXPECT_EQ(exported.options.recordFilter.untilUtc, "2027-01-01T06:30:00.000Z");
    EXPECT_EQ(exported.options.recordFilter.station, "line1-a");
    EXPECT_EQ(exported.options.recordFormat, RecordFormat::Jsonl);
    EXPECT_TRUE(exported.options.stationName.empty()) << "the filter, not the station's own name";

    const ParsedCommandLine summary = parse({"record", "summary", "--station", "bay-2", "--until", "2026-12-31T08Z"});
    ASSERT_EQ(summary.error, "");
    EXPECT_EQ(summary.options.recordAction, RecordAction::Summary);
    EXPECT_EQ(summary.options.recordFilter.station, "bay-2");
    EXPECT_EQ(summary.options.recordFilter.untilUtc, "2026-12-31T08:00:00.000Z");

    const ParsedCommandLine report = parse({"record", "report", "--record", "r.sqlite"});
    ASSERT_EQ(report.error, "");
    EXPECT_EQ(report.options.recordAction, RecordAction::Report);
    EXPECT_EQ(report.options.reportFormat, ReportFormat::Html);
    // No value stands for standard output, so an empty --output is an error and not another way to
    // say it.
    EXPECT_FALSE(report.options.outputPath) << "standard output";
    const ParsedCommandLine text = parse({"record", "report", "--format", "text", "--output", "week.txt",
                                          "--since", "2026-12-28T06:00:00.000Z"});
    ASSERT_EQ(text.error, "");
    EXPECT_EQ(text.options.reportFormat, ReportFormat::Text);
    EXPECT_EQ(text.options.outputPath, "week.txt");
    EXPECT_EQ(text.options.recordFilter.sinceUtc, "2026-12-28T06:00:00.000Z");

    // find and import: their one argument anywhere among the options.
    const ParsedCommandLine find = parse({"record", "find", "--record", "r.sqlite", "mac=C0:FF:EE:00:00:2A"});
    ASSERT_EQ(find.error, "");
    EXPECT_EQ(find.options.recordAction, RecordAction::Find);
    EXPECT_EQ(find.options.recordArgument, "mac=C0:FF:EE:00:00:2A");
    EXPECT_EQ(find.options.record.path, "r.sqlite");
    const ParsedCommandLine import = parse({"record", "import", "line2.csv"});
    ASSERT_EQ(import.error, "");
    EXPECT_EQ(import.options.recordAction, RecordAction::Import);
    EXPECT_EQ(import.options.recordArgument, "line2.csv");

    struct Refused {
        std::vector<std::string> args;
        std::string error;
    };
    // Shared by the refusals below, because every bad time is answered with the same list of
    // accepted forms.
    const std::string forms = "2026-12-31, 2026-12-31T08, 2026-12-31T08:30, 2026-12-31T08:30:15 or "
                              "2026-12-31T08:30:15.250, in UTC (a blank for the T and a Z at the end as you like)";
    // 2026-06-31 and T24 have the right shape but name no real time: June has 30 days, and hours
    // end at 23. Equal bounds are refused too. An option of another record action gets a text
    // naming where it belongs; one that record does not have at all, such as --port, is called
    // unknown.
    const Refused refused[] = {
        {{"record", "export", "--since", "yesterday"}, "--since takes a time as " + forms + ", not 'yesterday'"},
        {{"record", "summary", "--until", "2026-06-31"}, "--until takes a time as " + forms + ", not '2026-06-31'"},
        {{"record", "report", "--since", "2026-12-31T24"}, "--since takes a time as " + forms + ", not '2026-12-31T24'"},
        {{"record", "export", "--since", "2026-12-31T08", "--until", "2026-12-31T08"},
         "--since 2026-12-31T08:00:00.000Z is not before --until 2026-12-31T08:00:00.000Z: no board started between"},
        {{"record", "export", "--station", ""}, "--station needs a name"},
        {{"record", "export", "--format", "html"}, "--format takes csv or jsonl, not 'html'"},
        {{"record", "report", "--format", "csv"}, "--format takes html or text for record report, not 'csv'"},
        {{"record", "report", "--output", ""}, "--output needs a file"},
        // Which options go with which action.
        {{"record", "export", "--output", "x.html"}, "--output is an option of record report, not of record export"},
        {{"record", "summary", "--format", "csv"},
         "--format is an option of record export or report, not of record summary"},
        {{"record", "check", "--since", "2026-12-31"},
         "--since is an option of record export, summary or report, not of record check"},
        {{"record", "find", "0x2a", "--station", "a"},
         "--station is an option of record export, summary or report, not of record find"},
        {{"record", "import", "a.csv", "--format", "csv"},
         "--format is an option of record export or report, not of record import"},
        {{"record", "export", "--port", "/dev/a"}, "unknown option '--port' for record export"},
        {{"record", "export", "extra"}, "unknown option 'extra' for record export"},
        // find VALUE and import FILE: exactly one.
        {{"record", "find"}, "record find needs a VALUE (record find VALUE)"},
        {{"record", "find", "0x1", "0x2"}, "record find takes one VALUE, not 2 (record find VALUE)"},
        {{"record", "import", "--record", "r.sqlite"}, "record import needs a FILE (record import FILE)"},
        {{"record", "import", ""}, "record import needs a FILE (record import FILE)"},
        {{"record", "import", "a.csv", "b.csv"}, "record import takes one FILE, not 2 (record import FILE)"},
        {{"record", "find", ""}, "record find needs a VALUE (record find VALUE)"},
    };
    for (const Refused& r : refused) {
        std::string joined;
        for (const auto& a : r.args)
            joined += a + " ";
        EXPECT_EQ(parse(r.args).error, r.error) << joined;
    }

    // The station's --station is its own name still.
    const ParsedCommandLine station = parse({"station", "--port", "/dev/a", "--station", "bay-2"});
    ASSERT_EQ(station.error, "");
    EXPECT_EQ(station.options.stationName, "bay-2");
    EXPECT_TRUE(station.options.recordFilter.station.empty());
    EXPECT_NE(parse({"station", "--port", "/dev/a", "--since", "2026-12-31"}).error, "");

    // Each action's options, in the table's order (the completion offers them).
    EXPECT_EQ(optionNames(RecordAction::Export),
              (std::vector<std::string>{"--record", "--format", "--since", "--until", "--station"}));
    EXPECT_EQ(optionNames(RecordAction::Report),
              (std::vector<std::string>{"--record", "--format", "--since", "--until", "--station", "--output"}));
    EXPECT_EQ(optionNames(RecordAction::Find), (std::vector<std::string>{"--record"}));
}

// The arguments may be spread among the options, and only their own order counts: address, size
// and file for read, address and size for erase, and pairs of address and file for write and
// verify.
TEST(CliOptions, FlashCommandsTakeTheirArgumentsAmongTheOptions)
{
    const ParsedCommandLine read = parse({"read", "--port", "/dev/a", "0x800", "96KiB", "out.bin", "--no-reboot"});
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.command, Command::Read);
    EXPECT_EQ(read.options.flashAddress, 0x800u);
    // The suffixes count in steps of 1024: 96KiB is 98304 bytes, and below 64k is 0x10000 and 1M
    // is 0x100000.
    EXPECT_EQ(read.options.flashSize, 96u * 1024);
    EXPECT_EQ(read.options.flashFile, "out.bin");
    EXPECT_TRUE(read.options.noReboot);

    const ParsedCommandLine erase = parse({"erase", "64k", "1M", "--port=/dev/a", "--json"});
    ASSERT_EQ(erase.error, "");
    EXPECT_EQ(erase.options.flashAddress, 0x10000u);
    EXPECT_EQ(erase.options.flashSize, 0x100000u);
    EXPECT_TRUE(erase.options.json);

    // The two pairs are split by options, and still 0x1234 goes with a.bin and 8k, which is
    // 0x2000, with b.bin. The address 0x1234 is not on a 4 KiB boundary; parsing accepts that for
    // write, whereas a size for erase must be a multiple of 4 KiB.
    const ParsedCommandLine write =
        parse({"write", "0x1234", "a.bin", "--port", "/dev/a", "8k", "b.bin", "--no-verify", "--crystal", "32",
               "--baud", "921600"});
    ASSERT_EQ(write.error, "");
    EXPECT_EQ(write.options.flashFiles,
              (std::vector<FlashFileArgument>{{0x1234, "a.bin"}, {0x2000, "b.bin"}}));
    EXPECT_TRUE(write.options.noVerify);
    EXPECT_EQ(write.options.run.crystal, Crystal::Mhz32);

    const ParsedCommandLine verify = parse({"verify", "0", "x.bin", "--diff", "--port", "/dev/a"});
    ASSERT_EQ(verify.error, "");
    EXPECT_TRUE(verify.options.diff);
    EXPECT_EQ(verify.options.flashFiles, (std::vector<FlashFileArgument>{{0, "x.bin"}}));
}

// Covers wrong argument counts, numbers that cannot be read, sizes that erase cannot take, and
// options that belong to another command. An odd number of arguments to write leaves an address
// without its file.
TEST(CliOptions, FlashCommandsRefuseBadArgumentsAndForeignOptions)
{
    // The erase case in numbers: 4k is 0x1000, and with a size of 0x1800 the range ends at 0x2800.
    // It touches the sectors at 0x1000 and 0x2000, so the suggestion is address 0x1000 with size
    // 0x2000, two sectors of 4 KiB.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"read", "0", "4k", "--port", "/dev/a"}, "read takes ADDR SIZE FILE"},
        {{"read", "0", "4k", "a", "b", "--port", "/dev/a"}, "read takes ADDR SIZE FILE"},
        {{"erase", "0", "--port", "/dev/a"}, "erase takes ADDR SIZE"},
        {{"write", "0", "a", "4k", "--port", "/dev/a"}, "write takes ADDR FILE [ADDR FILE ...]"},
        {{"verify", "--port", "/dev/a"}, "verify takes ADDR FILE [ADDR FILE ...]"},
        {{"read", "zero", "4k", "f", "--port", "/dev/a"},
         "ADDR 'zero' is not a number (decimal or 0x hexadecimal, optionally with k, KiB, M or MiB)"},
        {{"erase", "0", "4kB", "--port", "/dev/a"},
         "SIZE '4kB' is not a number (decimal or 0x hexadecimal, optionally with k, KiB, M or MiB)"},
        {{"erase", "4k", "0x1800", "--port", "/dev/a"},
         "erase: size 0x00001800 (6144) is not a multiple of 4 KiB; the nearest aligned sizes are 0x00001000 "
         "(4096) and 0x00002000 (8192) (every sector the range touches: erase 0x00001000 0x00002000)"},
        {{"read", "0", "4k", "f"}, "--port is required"},
        {{"read", "0", "4k", "f", "--port", "/dev/a", "--port", "/dev/b"}, "this command takes one --port"},
        {{"read", "0", "4k", "f", "--port", "/dev/a", "--diff"}, "unknown option '--diff' for read"},
        {{"erase", "0", "4k", "--port", "/dev/a", "--no-verify"}, "unknown option '--no-verify' for erase"},
        {{"write", "0", "a", "--port", "/dev/a", "--app", "x"}, "unknown option '--app' for write"},
        {{"program", "0", "--port", "/dev/a"}, "unknown option '0' for program"},
    };
    // The message reads args[1], so every case here needs at least two arguments.
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.args).error, c.error) << c.args.front() << " " << c.args[1];
}

}  // namespace
}  // namespace halyard::cli
