// halyard-cli program end to end against halyard-sim on pseudo-terminals:
// the run's lines on standard error, the flash the simulator ends up with,
// the exit statuses, --json, Ctrl+C and several ports at once.
#include "tests/cli/cli_process.h"
#include "tests/support/sim_process.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <regex>

#include <unistd.h>

namespace halyard::test {
namespace {

const std::string kWaiting = "Waiting for connection. Please reset the target to establish a connection!";
// The elapsed time differs from run to run, so this line is matched by pattern and not by its
// exact text.
const std::regex kFinishedOk("This operation has finished successfully, Total elapsed time is [0-9]+ ms");

// The lines of a good run of a 600-byte application into flash.
void expectGoodRunLines(const std::vector<std::string>& lines, const std::string& prefix = {})
{
    // 600 bytes make two full pages of 256 bytes, 512 in all, and a rest of 88, hence the two page
    // lines and the "remained 88 bytes" line.
    const std::vector<std::string> head{
        kWaiting,
        "Current is erasing...",
        "Current is writing flash commands...",
        "Current is programming 1 page...",
        "Current is programming 2 page...",
        "Current is programming remained 88 bytes...",
        "Current is verifying...",
    };
    // Two lines follow the fixed ones: the elapsed time and the closing message. A fatal failure
    // here leaves only this helper, before a missing line could be indexed; the calling test goes
    // on.
    ASSERT_EQ(lines.size(), head.size() + 2);
    for (std::size_t i = 0; i < head.size(); ++i)
        EXPECT_EQ(lines[i], prefix + head[i]);
    EXPECT_TRUE(lines[head.size()].starts_with(prefix));
    // The prefix is cut off first because regex_match() has to match the whole rest of the line.
    EXPECT_TRUE(std::regex_match(lines[head.size()].substr(prefix.size()), kFinishedOk)) << lines[head.size()];
    EXPECT_EQ(lines.back(), prefix + "Operation Successful!");
}

// Gives each test a fresh temporary folder holding a 600-byte app.bin, and helpers to start
// simulators whose flash dumps land in that folder. The bytes stay in app, so that a test can
// compare them with what reached the flash.
class CliProgram : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so the tests can rely on
        // the folder and app.bin.
        ASSERT_TRUE(dir.isValid());
        app = pagePattern(600, 0x21);
        ASSERT_TRUE(writeFile(path("app.bin"), app));
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // A simulator that dumps its flash to dumpName.
    std::unique_ptr<SimProcess> startSim(const QString& dumpName, std::vector<std::string> extra = {})
    {
        // The caller holds the simulator through the pointer and must keep it until the run is
        // over, since its port is what halyard-cli talks to.
        auto sim = std::make_unique<SimProcess>();
        std::vector<std::string> args{"--quiet", "--flash-dump", path(dumpName).toStdString()};
        args.insert(args.end(), extra.begin(), extra.end());
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function returns one.
        EXPECT_TRUE(sim->start(args));
        return sim;
    }

    static QString q(const std::string& s) { return QString::fromStdString(s); }

    QTemporaryDir dir;
    Bytes app;
};

TEST_F(CliProgram, GoodRunPrintsTheRunsTextsAndWritesTheApplication)
{
    const auto sim = startSim("flash.bin");
    const CliResult r = runCli({"program", "--port", q(sim->port()), "--app", path("app.bin")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Without --json the run's texts go to standard error alone and standard output stays empty.
    EXPECT_EQ(r.out, "");
    expectGoodRunLines(r.errLines());

    const Bytes flash = readFlashDump(path("flash.bin"));
    ASSERT_FALSE(flash.empty());
    // No --app-address was given, so this also pins the default flash address, 0x1100.
    EXPECT_EQ(flashAt(flash, 0x1100, app.size()), app);
    // The image covers 0x1100 up to 0x1357, as 600 is 0x258. The 16 bytes from 0x1358 on must
    // still read 0xFF.
    EXPECT_EQ(flashAt(flash, 0x1100 + app.size(), 16), Bytes(16, 0xFF)) << "nothing written past the image";
}

TEST_F(CliProgram, ApplicationNvdsDataAndLockLandWhereTheyBelong)
{
    // The three images lie apart: NVDS at 0x0 to 0x1FF, the application at 0x2000 to 0x2257 and
    // the data at 0x20000 to 0x2176F. A write that strays into another image would therefore show
    // in the comparisons below.
    const Bytes nvds = pagePattern(512, 0x5A);
    const Bytes data = pagePattern(6000, 0x77);
    ASSERT_TRUE(writeFile(path("cfg.nvds"), nvds));
    ASSERT_TRUE(writeFile(path("data.bin"), data));
    // The simulator is given the same crystal as the run below.
    const auto sim = startSim("flash.bin", {"--crystal", "32"});

    const CliResult r = runCli({"program", "--port", q(sim->port()), "--crystal", "32", "--baud", "460800",
                                "--app", path("app.bin"), "--app-address", "0x2000", "--nvds", path("cfg.nvds"),
                                "--data", path("data.bin"), "--data-address", "0x20000", "--lock"});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = r.errLines();
    // Looks for whole lines anywhere in the output, so neither their order nor the lines in
    // between are fixed by this test.
    for (const char* expected : {"Current is protecting the flash...", "Current is programming Data 1 page...",
                                 "Current is programming NVDS 1 page...", "Current is reading NVDS 1 page..."})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    EXPECT_EQ(lines.back(), "Operation Successful!");

    const Bytes flash = readFlashDump(path("flash.bin"));
    ASSERT_FALSE(flash.empty());
    EXPECT_EQ(flashAt(flash, 0x0, nvds.size()), nvds);
    EXPECT_EQ(flashAt(flash, 0x2000, app.size()), app);
    EXPECT_EQ(flashAt(flash, 0x20000, data.size()), data);
}

TEST_F(CliProgram, FailedRunExitsOneWithTheRunsFailureTextsAndWhatFailedOnTheLineAfter)
{
    // The target goes mute at Verify: three attempts, then the pass fails.
    const auto sim = startSim("flash.bin", {"--fault", "stop@0x47#1"});
    const CliResult r = runCli({"program", "--port", q(sim->port()), "--app", path("app.bin"), "--json"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    const auto lines = r.errLines();
    // Guards the indexes below, which count back from the end: with fewer than four lines the
    // unsigned subtraction would wrap round.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 4], "Current is verifying...");
    EXPECT_EQ(lines[lines.size() - 3], "This operation has finished,but failed");
    EXPECT_EQ(lines[lines.size() - 2], "Operation Failed!");
    const std::string detail = "no status 3 for Verify after 3 attempts";
    EXPECT_EQ(lines.back(), detail);

    // The closing message's event carries the same detail.
    std::vector<QJsonObject> messages;
    for (const std::string& line : r.outLines()) {
        const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        EXPECT_EQ(e.value("format").toInt(), 3) << "every event says its format: " << line;
        if (e.value("event") == "message")
            messages.push_back(e);
    }
    // Exactly one message event may come, so the closing text is neither missing nor repeated.
    ASSERT_EQ(messages.size(), 1u) << r.out;
    // The event keeps the line break that the text output uses up as the end of its line.
    EXPECT_EQ(messages[0].value("text").toString(), "Operation Failed!\n");
    EXPECT_EQ(messages[0].value("detail").toString().toStdString(), detail);
}

// One command line that must be refused before the run. usageReason picks the kind of check: when
// set, the first line must hold it and the usage text must follow somewhere; when null, errLines
// must equal the whole standard error.
struct CheckCase {
    const char* name;
    std::vector<std::string> args;  // after "program --port SIM"; "{dir}/" is the test folder
    std::vector<std::string> errLines;  // exact standard error, when not a usage error ("{dir}/" as above)
    const char* usageReason;  // a usage error: part of its one-line reason
};

TEST_F(CliProgram, ChecksBeforeTheRunExitTwo)
{
    ASSERT_TRUE(writeFile(path("cfg.nvds"), pagePattern(64, 1)));
    ASSERT_TRUE(writeFile(path("data.bin"), pagePattern(64, 2)));
    // One simulator serves all the cases, because none of them gets as far as a run. It also gives
    // them a port that exists, so that a refusal comes from the case's own arguments.
    const auto sim = startSim("flash.bin");
    // Some cases depend on exact values. 0x1102 is 4354, which leaves 2 when divided by 4. Where
    // both the NVDS and the application file are missing, only the NVDS file may be named, which
    // fixes the order of the checks.
    const CheckCase cases[] = {
        {"baud not in the crystal's column", {"--crystal", "32", "--baud", "2400"}, {}, "--baud 2400"},
        {"baud not a number", {"--baud", "fast"}, {}, "--baud"},
        {"NVDS with the application in SRAM", {"--location", "sram", "--nvds", "{dir}/cfg.nvds"}, {}, "--nvds"},
        {"lock with the application in SRAM", {"--location", "sram", "--lock"}, {}, "--lock"},
        {"unknown option", {"--bogus"}, {}, "--bogus"},
        {"missing value", {"--app"}, {}, "--app needs a value"},
        {"app address not hexadecimal", {"--app", "{dir}/app.bin", "--app-address", "11zz"}, {}, "--app-address"},
        {"missing application file",
         {"--app", "{dir}/none.bin"},
         {"Open application file failed !", "{dir}/none.bin: No such file or directory"},
         nullptr},
        {"application address not a multiple of 4",
         {"--app", "{dir}/app.bin", "--app-address", "0x1102"},
         {"Set App in Flash address is not 4 integer times, Please check it!"},
         nullptr},
        {"NVDS checked before the application",
         {"--app", "{dir}/none.bin", "--nvds", "{dir}/none.nvds"},
         {"Open configuration file failed !", "{dir}/none.nvds: No such file or directory"},
         nullptr},
        {"data address typed without 0x",
         {"--app", "{dir}/app.bin", "--data", "{dir}/data.bin", "--data-address", "10000"},
         {"Data address is invalid!"},
         nullptr},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args{"program", "--port", q(sim->port())};
        // Taken by value, because the placeholder is replaced in the copy. "{dir}/" is six
        // characters long, so substr(6) leaves the file name.
        for (std::string a : c.args) {
            if (a.starts_with("{dir}/"))
                a = path(q(a.substr(6))).toStdString();
            args << q(a);
        }
        const CliResult r = runCli(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        if (c.usageReason) {
            const auto lines = r.errLines();
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(lines[0].starts_with("halyard-cli: ")) << lines[0];
            EXPECT_NE(lines[0].find(c.usageReason), std::string::npos) << lines[0];
            EXPECT_NE(r.err.find("Usage:"), std::string::npos);
        } else {
            std::vector<std::string> expected;
            for (std::string line : c.errLines) {
                if (line.starts_with("{dir}/"))
                    line = path(q(line.substr(6))).toStdString();
                expected.push_back(line);
            }
            // Compares the complete output, so an extra line such as a usage text would fail the
            // case too.
            EXPECT_EQ(r.errLines(), expected);
        }
    }
}

TEST_F(CliProgram, MissingPortIsAUsageError)
{
    const CliResult r = runCli({"program", "--app", path("app.bin")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--port is required"), std::string::npos);
}

TEST_F(CliProgram, PortThatCannotBeOpenedIsReportedWithItsReason)
{
    // The folder is new for this test, so nothing of that name can exist in it.
    const CliResult r = runCli({"program", "--port", path("no-such-tty"), "--app", path("app.bin")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2);
    const auto lines = r.errLines();
    // Exactly two lines: the message and the reason. No usage text follows, as it does for a wrong
    // option.
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "Open COM Port Failed!");
    EXPECT_FALSE(lines[1].empty()) << "the system's reason follows on its own line";
}

TEST_F(CliProgram, SilentTargetExitsThreeAfterTheHandshakeTimeOut)
{
    // This test waits out the real handshake limit of 20 s, which is well within the 60 s that
    // runCli() allows by default.
    const auto sim = startSim("flash.bin", {"--silent"});
    const CliResult r = runCli({"program", "--port", q(sim->port()), "--app", path("app.bin")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3);
    // The blank line is part of the expected text and is kept by splitLines(). The closing message
    // differs from the "Operation Failed!" of a run that fails later.
    const std::vector<std::string> expected{
        kWaiting,
        "Connection is timed out!",
        "",
        "Tips: After press the \"Start\" button, please reset the target to establish a connection!",
        "Device is not connection",
    };
    EXPECT_EQ(r.errLines(), expected);
}

TEST_F(CliProgram, InterruptDuringTheHandshakeCancelsTheRun)
{
    // Ctrl-C, and SIGHUP: the terminal or ssh session it ran in is gone.
    for (const int number : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        // A new simulator and a new child for each signal, so that the second round does not
        // depend on how the first one ended.
        const auto sim = startSim("flash.bin", {"--silent"});
        CliProcess cli;
        ASSERT_TRUE(cli.start({"program", "--port", q(sim->port()), "--app", path("app.bin"), "--json"}));
        // Waiting for this line makes sure that the signal arrives during the handshake and not
        // while the program is still starting.
        ASSERT_TRUE(cli.waitForError(kWaiting, 10000));
        cli.signal(number);
        // Far below the 20 s handshake limit: the cancel flag ends it.
        const CliResult r = cli.finish(10000);
        ASSERT_TRUE(r.finished);
        // 130 is 128 plus 2, the usual shell status for SIGINT, and SIGHUP is expected to give the
        // same. A child that the signal itself had killed would show as -1 instead.
        EXPECT_EQ(r.exitCode, 130);
        const auto lines = r.errLines();
        // The time-out text and its tip must not appear, which tells a cancelled handshake from
        // one that ran out.
        EXPECT_EQ(lines, (std::vector<std::string>{kWaiting, "Device is not connection"}));
        const auto out = r.outLines();
        ASSERT_FALSE(out.empty());
        // The result is the last event, so a reader of the JSON output learns of the cancelling as
        // well.
        const QJsonObject last = QJsonDocument::fromJson(QByteArray::fromStdString(out.back())).object();
        EXPECT_EQ(last.value("outcome").toString(), "cancelled");
        EXPECT_EQ(last.value("exit").toInt(), 130);
    }
}

TEST_F(CliProgram, OutputWhoseReaderIsGoneCancelsTheRunAndFailsIt)
{
    // With a silent target the run would stay in the handshake, so an end within 10 s must come
    // from the failed write.
    const auto sim = startSim("flash.bin", {"--silent"});
    CliProcess cli;
    // A pipe whose reader closed before the first line.
    cli.setChildProcessModifier([] {
        // Runs in the child between fork and exec, where only async-signal-safe calls are allowed;
        // pipe(), close() and dup2() are. With the read end closed, the first write to standard
        // output finds no reader.
        int ends[2];
        if (::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
        }
    });
    ASSERT_TRUE(cli.start({"program", "--port", q(sim->port()), "--app", path("app.bin"), "--json"}));
    // Far below the 20 s handshake limit: the first failed write ends it.
    const CliResult r = cli.finish(10000);
    ASSERT_TRUE(r.finished);
    // Exit code 1 means that the program ended by itself; a death by SIGPIPE would be reported as
    // -1.
    EXPECT_EQ(r.exitCode, 1) << "not ended by SIGPIPE: " << r.err;
    // Its first JSON event (the run's fields cleared) may come before any text.
    const auto lines = r.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "halyard-cli: the run stopped: standard output could not be written: Broken pipe");
}

TEST_F(CliProgram, JsonEventsMirrorTheRunAndEndWithItsResult)
{
    const auto sim = startSim("flash.bin");
    const CliResult r = runCli({"program", "--port", q(sim->port()), "--app", path("app.bin"), "--json"});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<QJsonObject> events;
    for (const std::string& line : r.outLines()) {
        // Parsing each line by itself shows that an event takes up exactly one line.
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        ASSERT_TRUE(doc.isObject()) << line;
        events.push_back(doc.object());
    }
    ASSERT_FALSE(events.empty());
    std::vector<std::string> statuses;
    std::vector<std::string> messages;
    std::uint64_t lastDone = 0;
    std::uint64_t lastTotal = 0;
    for (const QJsonObject& e : events) {
        EXPECT_EQ(e.value("port").toString().toStdString(), sim->port());
        const QString kind = e.value("event").toString();
        if (kind == "status")
            statuses.push_back(e.value("text").toString().toStdString());
        else if (kind == "message")
            messages.push_back(e.value("text").toString().toStdString());
        else if (kind == "progress") {
            // Overwritten by each progress event, so that after the loop they hold the last one.
            lastDone = static_cast<std::uint64_t>(e.value("done").toInteger());
            lastTotal = static_cast<std::uint64_t>(e.value("total").toInteger());
            EXPECT_LE(lastDone, lastTotal);
        }
    }
    // The statuses and messages are those of the text lines (the message's
    // text keeps its line break).
    std::vector<std::string> fromJson = statuses;
    // Added without its line break, since errLines() has already dropped it from the text output.
    // The statuses must equal the remaining lines in the same order.
    fromJson.push_back("Operation Successful!");
    EXPECT_EQ(fromJson, r.errLines());
    EXPECT_EQ(messages, std::vector<std::string>{"Operation Successful!\n"});
    // The last progress event must stand at the end of the image, 600 of 600 bytes.
    EXPECT_EQ(lastDone, app.size());
    EXPECT_EQ(lastTotal, app.size());

    const auto chipId = std::find_if(events.begin(), events.end(), [](const QJsonObject& e) {
        return e.value("event") == "field" && e.value("name") == "chipId";
    });
    // Has to be fatal, as the iterator is dereferenced next.
    ASSERT_NE(chipId, events.end());
    EXPECT_EQ(chipId->value("value").toString(), "2c00");

    const QJsonObject& result = events.back();
    EXPECT_EQ(result.value("event").toString(), "result");
    EXPECT_EQ(result.value("outcome").toString(), "succeeded");
    // The default of -1 matters: a missing "exit" would otherwise read as 0 and pass for success.
    EXPECT_EQ(result.value("exit").toInt(-1), 0);
}

TEST_F(CliProgram, FourPortsAreProgrammedAtOnce)
{
    constexpr int kPorts = 4;
    // Holds all the simulators until the test ends, as the one run below uses their ports
    // together.
    std::array<std::unique_ptr<SimProcess>, kPorts> sims;
    QStringList args{"program", "--app", path("app.bin")};
    for (int i = 0; i < kPorts; ++i) {
        sims[i] = startSim(QString("flash%1.bin").arg(i));
        args << "--port" << q(sims[i]->port());
    }
    const CliResult r = runCli(args);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // Each port's lines, in their order, are a whole good run; the summary
    // lines close the output in the order the ports were given.
    const auto lines = r.errLines();
    ASSERT_GE(lines.size(), static_cast<std::size_t>(kPorts));
    // The last four lines are the summary. The lines before them may be mixed between ports, so
    // they are sorted out by prefix below and not compared as a whole.
    const std::vector<std::string> summary(lines.end() - kPorts, lines.end());
    for (int i = 0; i < kPorts; ++i) {
        // The colon and blank belong to the prefix: without them "/dev/pts/1" would also match the
        // lines of "/dev/pts/10".
        const std::string prefix = sims[i]->port() + ": ";
        EXPECT_EQ(summary[i], prefix + "succeeded (exit 0)");
        std::vector<std::string> own;
        std::copy_if(lines.begin(), lines.end() - kPorts, std::back_inserter(own),
                     [&](const std::string& l) { return l.starts_with(prefix); });
        SCOPED_TRACE(prefix);
        // Once filtered, a port's lines must look just like those of a run with one port, apart
        // from the prefix.
        expectGoodRunLines(own, prefix);
    }
    // Ports have different names, so a line counts for one port at most. When the sum equals the
    // number of lines before the summary, no line is without a port.
    std::size_t prefixed = 0;
    for (int i = 0; i < kPorts; ++i)
        prefixed += std::count_if(lines.begin(), lines.end() - kPorts, [&](const std::string& l) {
            return l.starts_with(sims[i]->port() + ": ");
        });
    EXPECT_EQ(prefixed, lines.size() - kPorts) << "every line names its port";

    for (int i = 0; i < kPorts; ++i) {
        // A separate dump for each port shows that no target was left out.
        const Bytes flash = readFlashDump(path(QString("flash%1.bin").arg(i)));
        ASSERT_FALSE(flash.empty()) << i;
        EXPECT_EQ(flashAt(flash, 0x1100, app.size()), app) << i;
    }
}

TEST_F(CliProgram, SeveralPortsExitWithTheFirstNonZeroStatusInPortOrder)
{
    // A target that goes mute at every ReadVersion fails its run (1); a port
    // that cannot be opened fails Start's checks (2).
    const auto sim = startSim("flash.bin", {"--fault", "stop@0x36#1+"});
    const std::string missing = path("no-such-tty").toStdString();
    struct Order {
        std::vector<std::string> ports;
        int exitCode;
    };
    // The same two results in both orders. Taking the larger status would give 2 twice and the
    // smaller one 1 twice, so only the order of the ports explains 1 and then 2.
    const Order orders[] = {{{sim->port(), missing}, 1}, {{missing, sim->port()}, 2}};
    for (const Order& o : orders) {
        SCOPED_TRACE(o.exitCode);
        QStringList args{"program", "--app", path("app.bin")};
        for (const std::string& p : o.ports)
            args << "--port" << q(p);
        const CliResult r = runCli(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, o.exitCode);
        const auto lines = r.errLines();
        ASSERT_GE(lines.size(), 2u);
        // The summary is the last two lines: i = 0 reads the last but one and i = 1 the last, in
        // the order of the --port options.
        for (std::size_t i = 0; i < 2; ++i) {
            const bool isSim = o.ports[i] == sim->port();
            EXPECT_EQ(lines[lines.size() - 2 + i],
                      o.ports[i] + (isSim ? ": failed (exit 1)" : ": check-failed (exit 2)"));
        }
        // Searched for anywhere, since the two ports run at once and their lines may come in
        // either order.
        EXPECT_NE(std::find(lines.begin(), lines.end(), sim->port() + ": Reading device version is failed!"),
                  lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), missing + ": Open COM Port Failed!"), lines.end());
    }
}

TEST_F(CliProgram, MissingOtaLoaderFailsTheRun)
{
    const auto sim = startSim("flash.bin");
    // The application file itself is good, so the same "Open application file failed !" text comes
    // from the loader here. The status is 1 and not 2, because the loader's absence fails the run
    // and not the checks before it.
    const CliResult r = runCli({"program", "--port", q(sim->port()), "--app", path("app.bin"), "--ota",
                                "--ota-loader", path("none/OTA.bin")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    const auto lines = r.errLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Open application file failed !"), lines.end()) << r.err;
    // Guards the index below, which counts back from the end.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Operation Failed!");
    // Which file, and why.
    EXPECT_EQ(lines.back(), "the OTA loader could not be used: " + path("none/OTA.bin").toStdString() +
                               ": No such file or directory");
}

}  // namespace
}  // namespace halyard::test
