// The halyard-sim command line.
#include "sim/sim_options.h"

#include <gtest/gtest.h>

namespace halyard::sim {
namespace {

// Lets a test leave out the error text when it does not care. The text is copied out on success
// too, so a caller that passes a pointer gets whatever the parser left there.
std::optional<SimOptions> parse(std::vector<std::string> args, std::string* error = nullptr)
{
    std::string e;
    auto result = parseSimOptions(args, e);
    if (error)
        *error = e;
    return result;
}

TEST(SimOptions, DefaultsDescribeTheTypicalTarget)
{
    const auto o = parse({});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->config.chipId, 0x2C00u);
    EXPECT_EQ(o->config.flashId, 0x001540C8u);
    EXPECT_EQ(o->config.crystal, Crystal::Mhz16);
    EXPECT_TRUE(o->config.strictRate);
    EXPECT_TRUE(o->config.autoReset);
    EXPECT_FALSE(o->config.keepLog) << "the program streams its events";
    EXPECT_TRUE(o->linkPath.empty());
}

TEST(SimOptions, EveryOptionReachesItsField)
{
    // Values come both as a separate argument and after an equals sign. Chip id 2c01 is read as
    // hexadecimal without a prefix, while 65536 for the SRAM size is decimal. In
    // --fault=delay=10@0x45#2+ the first equals sign splits name from value; the rest belongs to
    // the rule.
    const auto o = parse({"--link", "/tmp/x", "--crystal=32", "--bootloader-version", "0x01020304", "--chip-id", "2c01",
                          "--flash-id", "0x1640EF", "--flash-size", "0x100000", "--sram-size", "65536",
                          "--flash-image", "in.bin", "--flash-dump", "out.bin", "--log", "log.jsonl",
                          "--no-strict-rate", "--no-auto-reset", "--silent", "--answer-after-syncs", "5",
                          "--fault", "drop@3", "--fault=delay=10@0x45#2+", "--page-program-ms", "2", "--erase-ms",
                          "30", "--verify-ms", "4", "--wire-spin-us", "0", "--quiet", "--fixture", "--control", "/tmp/c"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->linkPath, "/tmp/x");
    EXPECT_EQ(o->config.crystal, Crystal::Mhz32);
    EXPECT_EQ(o->config.version, 0x01020304u);
    EXPECT_EQ(o->config.chipId, 0x2C01u);
    EXPECT_EQ(o->config.flashId, 0x1640EFu);
    EXPECT_EQ(o->config.flashSize, 0x100000u);
    EXPECT_EQ(o->config.sramSize, 65536u);
    EXPECT_EQ(o->flashImage, "in.bin");
    EXPECT_EQ(o->flashDump, "out.bin");
    EXPECT_EQ(o->logFile, "log.jsonl");
    EXPECT_FALSE(o->config.strictRate);
    EXPECT_FALSE(o->config.autoReset);
    EXPECT_TRUE(o->config.faults.silentToSync);
    EXPECT_EQ(o->config.faults.answerAfterSyncs, 5u);
    ASSERT_EQ(o->config.faults.rules.size(), 2u);
    // Rules keep the order of the command line, so index 1 is the delay rule. Its trailing + is
    // stored as count 0 in place of a number of hits.
    EXPECT_EQ(o->config.faults.rules[1].kind, FaultKind::Delay);
    EXPECT_EQ(o->config.faults.rules[1].count, 0u);
    EXPECT_EQ(o->config.wire.pageProgramMs, 2u);
    EXPECT_EQ(o->config.wire.sectorEraseMs, 30u);
    EXPECT_EQ(o->config.wire.verifyMs, 4u);
    EXPECT_EQ(o->config.wire.spinUs, 0u);
    EXPECT_TRUE(o->quiet);
    EXPECT_TRUE(o->config.fixture);
    EXPECT_EQ(o->controlPath, "/tmp/c");
    EXPECT_FALSE(parse({})->config.fixture) << "a bench unless asked";
}

TEST(SimOptions, MistakesAreRefusedWithAReason)
{
    // Each row is one command line with a single mistake: an unknown name, a missing or empty
    // value, a value that does not parse or is not accepted, or a value given to a plain switch.
    // -1 must be refused rather than wrap to a huge unsigned count.
    const std::vector<std::vector<std::string>> bad{
        {"--bogus"},           {"--link"},           {"--crystal", "24"},      {"--chip-id", "xyz"},
        {"--flash-size", "5000"}, {"--flash-size", "0"}, {"--fault", "drop"},      {"--quiet=1"},
        {"--answer-after-syncs", "-1"}, {"--control", ""}, {"--fixture=1"},
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(parse(args, &error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

TEST(SimOptions, VersionAloneAsksForTheProgramsVersionAndWithAValueSetsTheBootloaders)
{
    struct Case {
        std::vector<std::string> args;
        bool showVersion;
        std::uint32_t bootloaderVersion;
    };
    const std::uint32_t unchanged = SimConfig{}.version;
    // --version has two readings, decided by what follows. At the end or before another option it
    // asks for the program's version and leaves the config alone; followed by a value, or joined
    // to one by an equals sign, it sets the bootloader's and showVersion stays false.
    const std::vector<Case> cases{
        {{"--version"}, true, unchanged},
        {{"--version", "--quiet"}, true, unchanged},
        {{"--quiet", "--version"}, true, unchanged},
        {{"--version", "0x00040506"}, false, 0x00040506},
        {{"--version=0x00040506"}, false, 0x00040506},
        {{"--bootloader-version", "0x0A0B0C0D"}, false, 0x0A0B0C0D},
    };
    for (const Case& c : cases) {
        const auto o = parse(c.args);
        ASSERT_TRUE(o) << c.args[0];
        // The argument count is added to the message because several rows start with the same
        // --version.
        EXPECT_EQ(o->showVersion, c.showVersion) << c.args[0] << " " << c.args.size();
        EXPECT_EQ(o->config.version, c.bootloaderVersion) << c.args[0] << " " << c.args.size();
    }
    std::string error;
    // A value that is no number is an error, not a request for the program's version, and the
    // message points to the unambiguous option.
    EXPECT_FALSE(parse({"--version", "nonsense"}, &error));
    EXPECT_NE(error.find("--bootloader-version"), std::string::npos) << error;
}

TEST(SimOptions, HelpNamesEveryOption)
{
    const auto o = parse({"-h"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->help);
    const std::string usage = simUsage();
    // A plain substring search is enough here: --version does not match inside
    // --bootloader-version, which has a single dash before that word.
    for (const char* name : {"--link", "--crystal", "--bootloader-version", "--version", "--chip-id", "--flash-id", "--flash-size",
                             "--sram-size", "--flash-image", "--flash-dump", "--log", "--no-strict-rate",
                             "--no-auto-reset", "--silent", "--answer-after-syncs", "--fault", "--page-program-ms",
                             "--erase-ms", "--verify-ms", "--wire-spin-us", "--quiet", "--fixture", "--control"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace halyard::sim
