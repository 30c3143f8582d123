// The failure causes as halyard-cli --help and the README give them: both
// list every code of the one table, each with its meaning, in its order.
#include "cli/cause_help.h"
#include "operation/run_report.h"
#include "tests/cli/cli_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace halyard::test {
namespace {

// Runs of blanks and line breaks as one blank.
std::string oneLine(const std::string& text)
{
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

TEST(CauseHelp, HelpEndsWithEveryCauseAndItsMeaningInTheTablesOrder)
{
    const CliResult r = runCli({"--help"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    const std::string table = cli::causeTableText();
    ASSERT_TRUE(r.out.ends_with(table)) << "the usage, then the causes";
    for (const std::string& line : splitLines(table))
        EXPECT_LE(line.size(), 79u) << line;

    const std::string flat = oneLine(table);
    std::size_t at = 0;
    for (const FailureCauseInfo& info : kFailureCauses) {
        const std::size_t found = flat.find(" " + std::string(info.code) + " " + info.meaning, at);
        EXPECT_NE(found, std::string::npos) << info.code;
        at = found == std::string::npos ? at : found;
    }
}

TEST(CauseHelp, TheReadmesTableIsTheCauseTable)
{
    std::ifstream readme(HALYARD_README);
    ASSERT_TRUE(readme) << HALYARD_README;
    std::vector<std::pair<std::string, std::string>> rows;
    const std::regex row("^\\| `([a-z-]+)` \\| (.+) \\|$");
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("#"))
            inSection = line == "### Failure causes";
        std::smatch match;
        if (inSection && std::regex_match(line, match, row))
            rows.emplace_back(match[1], match[2]);
    }
    std::vector<std::pair<std::string, std::string>> expected;
    for (const FailureCauseInfo& info : kFailureCauses)
        expected.emplace_back(info.code, info.meaning);
    EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace halyard::test
