// The command line as the dialog's controls: defaults, the boxes that the
// file options tick, the verify rule, and what parsing refuses.
#include "cli/options.h"
#include "cli/run_setup.h"

#include <gtest/gtest.h>

namespace halyard::cli {
namespace {

ParsedCommandLine parse(std::vector<std::string> args)
{
    return parseCommandLine(args);
}

TEST(CliOptions, ProgramDefaultsAreTheDialogsStartUpDefaults)
{
    const ParsedCommandLine p = parse({"program", "--port", "/dev/ttyS0"});
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.command, Command::Program);
    const RunRequest s = makeRunRequest(p.options, "/opt/halyard/bin");
    EXPECT_EQ(s.crystal, Crystal::Mhz16);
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

TEST(CliOptions, EveryOptionReachesItsControl)
{
    const ParsedCommandLine p =
        parse({"program", "--port=/dev/a", "--port", "/dev/b", "--crystal", "32", "--baud=921600", "--app", "a.bin",
               "--app-address", "2000", "--nvds", "c.nvds", "--data", "d.bin", "--data-address", "  0x30000",
               "--lock", "--ota", "--ota-loader", "/x/OTA.bin", "--fast-boot", "--flash-clock", "99", "--json"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.ports, (std::vector<std::string>{"/dev/a", "/dev/b"}));
    EXPECT_TRUE(p.options.json);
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
        EXPECT_EQ(makeRunRequest(p.options, "").options.verify, c.verify) << c.extra.front() << " " << c.extra.size();
    }
}

TEST(CliOptions, ThirtyTwoMegahertzDefaultsToItsFirstFlashClock)
{
    const ParsedCommandLine p = parse({"program", "--port", "/dev/a", "--crystal", "32"});
    ASSERT_EQ(p.error, "");
    const RunRequest s = makeRunRequest(p.options, "");
    EXPECT_EQ(s.flashClockText, "16000000");
    EXPECT_EQ(kBaudRateTable[s.baudRow].hostRate(s.crystal), 115200u);
}

TEST(CliOptions, RefusesWhatTheDialogWouldNotAllow)
{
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
    };
    for (const auto& args : refused) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_NE(parse(args).error, "") << joined;
    }
}

TEST(CliOptions, HelpAnywhereAsksForTheUsage)
{
    EXPECT_NE(parse({"program", "--bogus", "--help"}).error, "") << "an unknown option before --help";
    EXPECT_EQ(parse({"program", "--help"}).command, Command::Help);
    EXPECT_EQ(parse({"--help"}).command, Command::Help);
    EXPECT_EQ(parse({"ports"}).error, "");
}

}  // namespace
}  // namespace halyard::cli
