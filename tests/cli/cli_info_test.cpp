// halyard-cli info and ports end to end against halyard-sim.
#include "tests/cli/cli_process.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halyard::test {
namespace {

// One simulator set-up and what info must print for it. The lines in out are the complete standard
// output in order, so an extra line fails as much as a missing one.
struct InfoCase {
    const char* name;
    std::vector<std::string> simArgs;
    QStringList cliArgs;  // after "info --port SIM"
    std::vector<std::string> out;
    int exitCode;
};

TEST(CliInfo, PrintsTheReadsThatSucceeded)
{
    // The vendor follows from the low byte of the flash id: c8 gives GigaDevice, c2 Macronix. A
    // read that fails drops its own line, the later reads still run, and the exit status becomes
    // 1.
    const InfoCase cases[] = {
        {"defaults",
         {},
         {},
         {"version: 10203", "chip id: 2c00", "flash id: 1540c8", "flash vendor: GigaDevice"},
         0},
        {"32 MHz crystal at its fastest rate",
         {"--crystal", "32", "--chip-id", "2c01", "--flash-id", "0x1340C2"},
         {"--crystal", "32", "--baud", "1382400"},
         {"version: 10203", "chip id: 2c01", "flash id: 1340c2", "flash vendor: Macronix"},
         0},
        {"flash id of all ones: its line, no vendor, a failed read",
         {"--flash-id", "0xFFFFFF"},
         {},
         {"version: 10203", "chip id: 2c00", "flash id: ffffff"},
         1},
        {"chip id read lost three times",
         {"--fault", "drop@0x37#1x3"},
         {},
         {"version: 10203", "flash id: 1540c8", "flash vendor: GigaDevice"},
         1},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Identity and fault settings are start-up arguments, so each case needs a simulator of
        // its own.
        SimProcess sim;
        std::vector<std::string> simArgs{"--quiet"};
        simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
        ASSERT_TRUE(sim.start(simArgs));
        const CliResult r = runCli(QStringList{"info", "--port", QString::fromStdString(sim.port())} + c.cliArgs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.outLines(), c.out);
    }
}

TEST(CliInfo, PortThatCannotBeOpenedMeansNoConnection)
{
    // Failing to open the port has its own status, 3, and leaves standard output empty, so a
    // script cannot take an error text for chip data.
    const CliResult r = runCli({"info", "--port", "/nonexistent/ttyX"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    const auto lines = r.errLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Open COM Port Failed!"), lines.end()) << r.err;
}

TEST(CliInfo, TakesOnePort)
{
    // The refusal comes from parsing the arguments, so neither device has to exist.
    const CliResult r = runCli({"info", "--port", "/dev/a", "--port", "/dev/b"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
}

TEST(CliPorts, ListsARunningSimulator)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet"}));
    const CliResult r = runCli({"ports"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    const auto lines = r.outLines();
    // Only the start of the line is compared, since the port name may be followed by more text.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(sim.port()); }))
        << r.out;
}

}  // namespace
}  // namespace halyard::test
