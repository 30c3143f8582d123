// The bash completion of halyard-cli, run in bash as readline would run it:
// its option lists against the option table, the fixed values, the files and
// the ports it offers.
#include "cli/options.h"
#include "tests/cli/cli_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace halyard::test {
namespace {

using cli::Command;
using cli::optionNames;
using cli::JobAction;
using cli::RecordAction;

constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";
constexpr const char* kScript = HALYARD_CLI_COMPLETION_SCRIPT;

using Words = std::vector<std::string>;

struct Completion {
    bool finished = false;
    Words reply;      // COMPREPLY, in its order
    std::string err;  // what the completion wrote to standard error
};

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string joined(const Words& words)
{
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + w;
    return line;
}

// Completes the last of words, with the cursor at the end of the line, by
// the function that the script registers for halyard-cli. line: the command
// line as typed, when it is not the words joined by blanks (bash splits
// "--format=j" into "--format", "=", "j").
Completion complete(const Words& words, const QString& workingDirectory = {}, const std::string& line = {})
{
    std::string array;
    for (const std::string& w : words)
        array += shellQuoted(w) + " ";
    const std::string script = "source " + shellQuoted(kBashCompletion) + "\n" +
                               "source " + shellQuoted(kScript) + "\n" +
                               "registered=$(complete -p halyard-cli) || exit 3\n"
                               "function=${registered#*-F }; function=${function%% *}\n"
                               "COMP_WORDS=(" + array + ")\n" +
                               "COMP_CWORD=" + std::to_string(words.size() - 1) + "\n" +
                               "COMP_LINE=" + shellQuoted(line.empty() ? joined(words) : line) + "\n" +
                               "COMP_POINT=${#COMP_LINE}\n"
                               "COMPREPLY=()\n"
                               "\"$function\"\n"
                               "for r in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$r\"; done\n";
    QProcess bash;
    if (!workingDirectory.isEmpty())
        bash.setWorkingDirectory(workingDirectory);
    bash.start("bash", {"--norc", "--noprofile", "-c", QString::fromStdString(script)});
    Completion result;
    result.finished = bash.waitForFinished(20000) && bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0;
    result.reply = splitLines(bash.readAllStandardOutput().toStdString());
    result.err = bash.readAllStandardError().toStdString();
    return result;
}

Words sorted(Words words)
{
    std::sort(words.begin(), words.end());
    return words;
}

Words without(Words words, const Words& given)
{
    std::erase_if(words, [&](const std::string& w) { return std::find(given.begin(), given.end(), w) != given.end(); });
    return words;
}

class CliCompletion : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kBashCompletion))
            GTEST_SKIP() << "bash-completion is not installed (" << kBashCompletion << ")";
    }
};

TEST_F(CliCompletion, OffersEachCommandTheOptionsOfTheTable)
{
    const std::pair<Words, Command> commands[] = {
        {{"ports"}, Command::Ports},
        {{"info"}, Command::Info},
        {{"connect"}, Command::Connect},
        {{"program"}, Command::Program},
        {{"station"}, Command::Station},
        {{"read"}, Command::Read},
        {{"erase"}, Command::Erase},
        {{"write"}, Command::Write},
        {{"verify"}, Command::Verify},
        {{"help"}, Command::Help},
    };
    for (const auto& [command, id] : commands) {
        Words words{"halyard-cli"};
        words.insert(words.end(), command.begin(), command.end());
        words.push_back("--");
        SCOPED_TRACE(joined(words));
        const Completion c = complete(words);
        ASSERT_TRUE(c.finished) << c.err;
        EXPECT_EQ(c.reply, optionNames(id));
        EXPECT_EQ(c.err, "");
    }
    // Each of record's actions: its own options (find and import after their argument).
    const std::pair<Words, RecordAction> actions[] = {
        {{"export"}, RecordAction::Export},         {{"summary"}, RecordAction::Summary},
        {{"check"}, RecordAction::Check},           {{"find", "0x2a"}, RecordAction::Find},
        {{"import", "a.csv"}, RecordAction::Import}, {{"report"}, RecordAction::Report},
    };
    for (const auto& [action, id] : actions) {
        Words words{"halyard-cli", "record"};
        words.insert(words.end(), action.begin(), action.end());
        words.push_back("--");
        SCOPED_TRACE(joined(words));
        const Completion c = complete(words);
        ASSERT_TRUE(c.finished) << c.err;
        EXPECT_EQ(c.reply, optionNames(id));
        EXPECT_EQ(c.err, "");
    }
    // Each of job's actions, after its file.
    const std::pair<Words, JobAction> jobActions[] = {
        {{"create", "line.job"}, JobAction::Create},
        {{"show", "line.job"}, JobAction::Show},
        {{"sign", "line.job"}, JobAction::Sign},
        {{"verify", "line.job"}, JobAction::Verify},
    };
    for (const auto& [action, id] : jobActions) {
        Words words{"halyard-cli", "job"};
        words.insert(words.end(), action.begin(), action.end());
        words.push_back("--");
        SCOPED_TRACE(joined(words));
        const Completion c = complete(words);
        ASSERT_TRUE(c.finished) << c.err;
        EXPECT_EQ(c.reply, optionNames(id));
        EXPECT_EQ(c.err, "");
    }
}

TEST_F(CliCompletion, CompletesCommandsActionsFixedValuesAndEachOptionOnce)
{
    struct Case {
        Words words;
        Words expected;
        std::string line = {};  // as typed, when it is not the words joined
    };
    const Case cases[] = {
        {{"halyard-cli", "pro"}, {"program"}},
        {{"halyard-cli", "re"}, {"read", "record"}},
        {{"halyard-cli", "--"}, {"--help", "--version"}},
        {{"halyard-cli", "record", ""}, {"export", "summary", "check", "find", "import", "report"}},
        {{"halyard-cli", "record", "report", "--format", ""}, {"html", "text"}},
        {{"halyard-cli", "job", ""}, {"create", "show", "sign", "verify"}},
        {{"halyard-cli", "job", "create", "a.job", "--readback", ""}, {"all", "written"}},
        {{"halyard-cli", "job", "create", "a.job", "--name", ""}, {}},
        {{"halyard-cli", "job", "create", "a.job", "--name", "n", "--version", "1", "--"},
         without(optionNames(JobAction::Create), {"--name", "--version"})},
        // --trust is taken many times.
        {{"halyard-cli", "job", "verify", "a.job", "--trust", "a.pem", "--"}, {"--trust"}},
        {{"halyard-cli", "record", "export", "--since", ""}, {}},
        {{"halyard-cli", "record", "find", ""}, {}},
        {{"halyard-cli", "record", "summary", "--since", "2026-12-31", "--"},
         without(optionNames(RecordAction::Summary), {"--since"})},
        {{"halyard-cli", "connect", "--crystal", ""}, {"16", "32"}},
        {{"halyard-cli", "program", "--location", "s"}, {"sram"}},
        {{"halyard-cli", "record", "export", "--format", ""}, {"csv", "jsonl"}},
        {{"halyard-cli", "record", "export", "--format", "=", "j"},
         {"jsonl"},
         "halyard-cli record export --format=j"},
        // A value with no list of its own: nothing, not the options.
        {{"halyard-cli", "info", "--baud", ""}, {}},
        {{"halyard-cli", "station", "--boards", ""}, {}},
        // Given options are not offered again, --port is.
        {{"halyard-cli", "program", "--port", "/dev/a", "--app", "a.bin", "--json", "--port", "/dev/b", "--"},
         without(optionNames(Command::Program), {"--app", "--json"})},
        {{"halyard-cli", "info", "--crystal", "=", "32", "--"},
         {"--port", "--baud"},
         "halyard-cli info --crystal=32 --"},
        {{"halyard-cli", "read", "0x0", "--no-reboot", "--"},
         without(optionNames(Command::Read), {"--no-reboot"})},
        // ADDR and SIZE: nothing to offer.
        {{"halyard-cli", "erase", "0x0", ""}, {}},
        {{"halyard-cli", "ports", ""}, {}},
    };
    for (const Case& c : cases) {
        const std::string line = c.line.empty() ? joined(c.words) : c.line;
        SCOPED_TRACE(line);
        const Completion r = complete(c.words, {}, c.line);
        ASSERT_TRUE(r.finished) << r.err;
        EXPECT_EQ(sorted(r.reply), sorted(c.expected));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliCompletion, CompletesFilesForFileOptionsAndFileArguments)
{
    const TempFolder folder;
    folder.writeText("app.bin", "a");
    folder.writeText("cfg.nvds", "c");
    std::filesystem::create_directory(folder.path("images"));
    const Words all{"app.bin", "cfg.nvds", "images"};

    const std::pair<Words, Words> cases[] = {
        {{"halyard-cli", "program", "--app", ""}, all},
        {{"halyard-cli", "station", "--record", "c"}, {"cfg.nvds"}},
        {{"halyard-cli", "record", "import", ""}, all},
        {{"halyard-cli", "record", "import", "--record", "r.sqlite", "a"}, {"app.bin"}},
        {{"halyard-cli", "record", "report", "--output", "c"}, {"cfg.nvds"}},
        {{"halyard-cli", "job", "show", ""}, all},
        {{"halyard-cli", "job", "sign", "a.job", "--key", "c"}, {"cfg.nvds"}},
        {{"halyard-cli", "job", "verify", "--trust", "a.pem", "a"}, {"app.bin"}},
        {{"halyard-cli", "program", "--ota-loader", folder.path("a")}, {folder.path("app.bin")}},
        {{"halyard-cli", "read", "0x0", "4k", ""}, all},
        {{"halyard-cli", "verify", "0x0", ""}, all},
        // The port's value is no argument: 0x1000 is the second ADDR.
        {{"halyard-cli", "write", "0x0", "app.bin", "--port", "/dev/x", "0x1000", "c"}, {"cfg.nvds"}},
        {{"halyard-cli", "write", "0x0", "app.bin", "--no-verify", ""}, {}},
    };
    for (const auto& [words, expected] : cases) {
        SCOPED_TRACE(joined(words));
        const Completion r = complete(words, QString::fromStdString(folder.root()));
        ASSERT_TRUE(r.finished) << r.err;
        EXPECT_EQ(sorted(r.reply), sorted(expected));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliCompletion, PortOffersTheListedPortsByTheirDevicePathsAndTypedPaths)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet"}));
    const TempFolder empty;
    const QString emptyFolder = QString::fromStdString(empty.root());
    // halyard-cli is not on PATH: the completion runs the command word.
    const std::string cli = cliExecutablePath();

    const Completion every = complete({cli, "info", "--port", ""}, emptyFolder);
    ASSERT_TRUE(every.finished) << every.err;
    EXPECT_EQ(every.err, "");
    EXPECT_NE(std::find(every.reply.begin(), every.reply.end(), sim.port()), every.reply.end());
    // Device paths, not descriptions. (Whether each is still there is not
    // asked: a simulator of a test running beside this one may have ended
    // since it was listed.)
    for (const std::string& port : every.reply)
        EXPECT_TRUE(port.starts_with("/") && port.find(' ') == std::string::npos) << port << " is no device path";
    EXPECT_TRUE(std::filesystem::exists(sim.port()));

    const std::string prefix = sim.port().substr(0, sim.port().size() - 1);
    const Completion some = complete({cli, "program", "--port", "/dev/x", "--port", prefix}, emptyFolder);
    ASSERT_TRUE(some.finished) << some.err;
    EXPECT_NE(std::find(some.reply.begin(), some.reply.end(), sim.port()), some.reply.end()) << prefix;

    // A program that is not there lists nothing and says nothing; a path
    // typed in, such as a fixture's link, is still completed.
    const TempFolder links;
    links.writeText("fixture1", "");
    const Completion typed = complete({"/nonexistent/halyard-cli", "station", "--port", "fix"},
                                      QString::fromStdString(links.root()));
    ASSERT_TRUE(typed.finished) << typed.err;
    EXPECT_EQ(typed.reply, Words{"fixture1"});
    EXPECT_EQ(typed.err, "");
}

}  // namespace
}  // namespace halyard::test
