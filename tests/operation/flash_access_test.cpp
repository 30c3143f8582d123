// The developer commands' flash access: the plans as tables (sectors a write
// touches, erase groups, overlaps, differences, alignment refusals, number
// syntax), then reads, erases, writes and comparisons against the in-process
// simulated target with a preloaded flash.
#include "operation/flash_access.h"
#include "protocol/parse_number.h"
#include "sim/sim_link.h"
#include "sim/sim_target.h"
#include "tests/support/fake_clock.h"
#include "tests/support/frames.h"
#include "tests/support/recording_observer.h"
#include "tests/support/test_bytes.h"

#include <gtest/gtest.h>

#include <optional>

namespace halyard::test {
namespace {

// Checks flash access in two layers: first the pure planning functions, then FlashAccess driving a
// bootloader session with the simulated target. The plan tests compare returned tables and texts
// and need no connection. The later tests share a fixture that loads known flash contents,
// connects and prepares, then remembers how many link writes that took, so that each test sees
// just its own frames. They judge a call by its result, by the frames sent and by the flash or
// buffer afterwards. This helper builds the file pieces from a seeded pattern, so pieces with
// different seeds can be told apart.
FlashPiece piece(std::uint32_t address, std::size_t length, std::uint8_t seed = 1)
{
    return {address, pagePattern(length, seed)};
}

// A suffix multiplies the number before it, also a hexadecimal one: 0x10k is 16 * 1024 = 0x4000.
// Suffixes are case-sensitive, and the product has to fit 32 bits: 4194303k gives 0xFFFFFC00,
// while 4194304k would be exactly 2^32 and is refused.
TEST(FlashNumber, DecimalHexAndBinarySuffixes)
{
    const struct {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"0", 0u},           {"4096", 4096u},       {"0x1000", 0x1000u},   {"0X1f", 0x1Fu},
        {"4k", 4096u},       {"4KiB", 4096u},       {"1M", 0x100000u},     {"2MiB", 0x200000u},
        {"0x10k", 0x4000u},  {"4194303k", 0xFFFFFC00u}, {"4095M", 0xFFF00000u}, {"0xffffffff", 0xFFFFFFFFu},
        // Any other suffix, or none of the number, is refused.
        {"4K", std::nullopt}, {"4kB", std::nullopt}, {"4KB", std::nullopt},  {"4kib", std::nullopt},
        {"4m", std::nullopt}, {"4G", std::nullopt},  {"4 k", std::nullopt},  {"", std::nullopt},
        {"k", std::nullopt},  {"0x", std::nullopt},  {"-1", std::nullopt},   {"1.5k", std::nullopt},
        {"0xk", std::nullopt},
        // Past 32 bits, with or without a suffix.
        {"4294967296", std::nullopt}, {"4194304k", std::nullopt}, {"4096M", std::nullopt},
        {"0x100000000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseFlashNumber(c.text), c.value) << c.text;
}

// The flag in each SectorWork is true when the pieces together leave some byte of the sector
// uncovered; such a sector has old contents to keep. Coverage is summed over all pieces in
// whatever order they come: 0x5800 before 0x5000 still fills the sector, but a first piece of
// 0x7FF bytes misses 0x57FF and marks it. The piece at 0xFFFFF000 ends at 2^32, which a 32-bit end
// address would wrap to 0.
TEST(FlashPlan, WritePlanMarksSectorsCoveredInPart)
{
    const struct {
        const char* name;
        std::vector<FlashPiece> pieces;
        std::vector<SectorWork> plan;
    } cases[] = {
        {"one byte", {piece(0x1234, 1)}, {{0x1000, true}}},
        {"a whole sector", {piece(0x3000, 0x1000)}, {{0x3000, false}}},
        {"unaligned across three sectors",
         {piece(0x1800, 0x2000)},
         {{0x1000, true}, {0x2000, false}, {0x3000, true}}},
        {"two files filling one sector between them",
         {piece(0x5800, 0x800), piece(0x5000, 0x800)},
         {{0x5000, false}}},
        {"two files leaving a gap", {piece(0x5000, 0x7FF), piece(0x5800, 0x800)}, {{0x5000, true}}},
        {"ends on a boundary", {piece(0x0, 0x2000)}, {{0x0, false}, {0x1000, false}}},
        {"the last sector of the address space", {piece(0xFFFFF000, 0x1000)}, {{0xFFFFF000, false}}},
        {"empty file", {FlashPiece{0x1000, {}}}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writePlan(c.pieces), c.plan) << c.name;
}

// The limit of fifteen splits long ranges: 31 sectors become 15 + 15 + 1, the second group
// starting at 0xF000 and the third at 0x1E000.
TEST(FlashPlan, EraseGroupsHoldAtMostFifteenNeighbouringSectors)
{
    EXPECT_EQ(eraseGroups(0x10000, 1), (std::vector<EraseGroup>{{0x10000, 1}}));
    EXPECT_EQ(eraseGroups(0x0, 15), (std::vector<EraseGroup>{{0x0, 15}}));
    EXPECT_EQ(eraseGroups(0x0, 31), (std::vector<EraseGroup>{{0x0, 15}, {0xF000, 15}, {0x1E000, 1}}));
    EXPECT_TRUE(eraseGroups(0x0, 0).empty());

    // Seventeen neighbours split into 15 and 2, the second group at 0x20000 + 15 * 0x1000 =
    // 0x2F000. The first sector's flag differs from the others' to show that being covered in part
    // doesn't break a group; a gap in the addresses does.
    std::vector<SectorWork> sectors;
    for (std::uint32_t i = 0; i < 17; ++i)
        sectors.push_back({0x20000 + i * 0x1000, i == 0});
    sectors.push_back({0x40000, true});  // not a neighbour
    EXPECT_EQ(eraseGroups(sectors), (std::vector<EraseGroup>{{0x20000, 15}, {0x2F000, 2}, {0x40000, 1}}));
}

// The pair holds indexes into the list as given, so messages can name the files in the caller's
// order.
TEST(FlashPlan, OverlapIsTheFirstPairSharingAByte)
{
    using Pair = std::optional<std::pair<std::size_t, std::size_t>>;
    // Ends are exclusive: the first piece's last byte is 0x10FF, so a neighbour starting at 0x1100
    // shares nothing.
    const std::vector<FlashPiece> touching{piece(0x1000, 0x100), piece(0x1100, 0x100)};
    EXPECT_EQ(findOverlap(touching), Pair{});
    // The third piece starts on the first one's last byte, 0x10FF. The unrelated piece between
    // them shows that the search compares more than adjacent entries.
    const std::vector<FlashPiece> sharingOne{piece(0x1000, 0x100), piece(0x2000, 4), piece(0x10FF, 0x100)};
    EXPECT_EQ(findOverlap(sharingOne), (Pair{{0, 2}}));
    const std::vector<FlashPiece> inside{piece(0x1000, 0x1000), piece(0x1800, 1)};
    EXPECT_EQ(findOverlap(inside), (Pair{{0, 1}}));
    // An empty piece owns no byte, so it can't overlap even when its address lies inside another
    // piece.
    const std::vector<FlashPiece> emptyInside{piece(0x1000, 0x1000), FlashPiece{0x1800, {}}};
    EXPECT_EQ(findOverlap(emptyInside), Pair{});
}

// Neighbouring mismatches merge into one run, whose length counts all of them while the stored
// samples stop at eight bytes.
TEST(FlashPlan, DifferencesAreRunsWithTheirFirstBytes)
{
    Bytes expected(40, 0x11);
    Bytes found = expected;
    found[3] = 0x22;
    // The values run from 0x4A to 0x5D and never equal 0x11, so indexes 10 to 29 stay one unbroken
    // run.
    for (std::size_t i = 10; i < 30; ++i)
        found[i] = static_cast<std::uint8_t>(0x40 + i);
    // A mismatch in the very last byte checks that a run still open at the end of the data is
    // reported, at 0x1000 + 39 = 0x1027.
    found[39] = 0;
    const auto d = differences(0x1000, expected, found);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], (FlashDifference{0x1003, 1, {0x11}, {0x22}}));
    EXPECT_EQ(d[1].address, 0x100Au);
    EXPECT_EQ(d[1].length, 20u);
    EXPECT_EQ(d[1].found, (Bytes{0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51}));
    EXPECT_EQ(d[2], (FlashDifference{0x1027, 1, {0x11}, {0x00}}));
    // The text says "byte" for a length of one, and adds the dots just where the run is longer
    // than its stored sample.
    EXPECT_EQ(describeDifference(d[0]), "0x00001003 1 byte: expected 11, found 22");
    EXPECT_EQ(describeDifference(d[1]),
              "0x0000100a 20 bytes: expected 11 11 11 11 11 11 11 11 ..., found 4a 4b 4c 4d 4e 4f 50 51 ...");
    EXPECT_TRUE(differences(0, expected, expected).empty());
}

// An empty text means the range is accepted. Otherwise the message also offers a range that covers
// everything asked for: 0x1100 with size 0x1000 ends at 0x2100, so it touches the sectors at
// 0x1000 and 0x2000 and the suggestion is size 0x2000.
TEST(FlashPlan, EraseAlignmentRefusalNamesTheNearestAlignedValues)
{
    EXPECT_EQ(eraseAlignmentError(0x10000, 0x4000), "");
    EXPECT_EQ(eraseAlignmentError(0x1100, 0x1000),
              "erase: address 0x00001100 is not a multiple of 4 KiB; the nearest aligned addresses are 0x00001000 "
              "and 0x00002000 (every sector the range touches: erase 0x00001000 0x00002000)");
    EXPECT_EQ(eraseAlignmentError(0x2000, 5000),
              "erase: size 0x00001388 (5000) is not a multiple of 4 KiB; the nearest aligned sizes are 0x00001000 "
              "(4096) and 0x00002000 (8192) (every sector the range touches: erase 0x00002000 0x00002000)");
    // Rounding 100 down would give size 0, which erases nothing, so just the upper size is
    // offered.
    EXPECT_EQ(eraseAlignmentError(0x0, 100),
              "erase: size 0x00000064 (100) is not a multiple of 4 KiB; the nearest aligned size is 0x00001000 "
              "(4096) (every sector the range touches: erase 0x00000000 0x00001000)");
    EXPECT_EQ(eraseAlignmentError(0x0, 0), "erase: size 0 erases nothing; the smallest size is 0x00001000 (4096)");
    // With both values off, one message has to name both. The range ends at 0x2002, so the
    // covering erase is 0x1000 with size 0x2000.
    const std::string both = eraseAlignmentError(0x1001, 0x1001);
    EXPECT_NE(both.find("address 0x00001001"), std::string::npos) << both;
    EXPECT_NE(both.find("size 0x00001001 (4097)"), std::string::npos) << both;
    EXPECT_NE(both.find("erase 0x00001000 0x00002000"), std::string::npos) << both;
}

// A connected bootloader on the simulated target, its flash preloaded.
class FlashAccessTest : public testing::Test {
protected:
    // Wires the whole stack by reference, each object using those before it. The link's wait
    // callback advances the fake clock, so time-outs pass without real waiting.
    FlashAccessTest()
        : target(sim::SimConfig{}, clock),
          link(target, clock, [this](std::uint32_t ms) { clock.advance(ms); }),
          channel(link, clock, observer, cancel),
          isp(channel),
          access(isp, observer, cancel)
    {
        channel.setSettings(ConnectionSettings::fromTable("sim0", Crystal::Mhz16, 8));
    }

    // The order matters: the board needs its contents before the handshake, and prepare needs the
    // connected channel. The fatal assertions end the set-up at the first step that fails, so no
    // test body runs on a half-open session.
    void SetUp() override
    {
        old = oldFlashContents(0x40000);
        ASSERT_TRUE(target.insertBoard(old));
        ASSERT_TRUE(channel.connect());
        ASSERT_EQ(access.prepare(), FlashAccess::Result::Ok);
        skipWrites = link.writes().size();  // the handshake and identification
    }

    // A copy, so it stays as it was at the call while the target goes on changing.
    Bytes flash() const { return Bytes(target.flash().begin(), target.flash().end()); }

    // Decodes the link's writes after the set-up into pairs of command code and payload. Without
    // the skip, the expected frame lists would have to include the handshake.
    std::vector<std::pair<std::uint8_t, Bytes>> frames() const
    {
        return commandFramesIn(link.writes(), skipWrites);
    }
    std::vector<Bytes> payloadsOf(std::uint8_t code) const { return payloadsWithCode(frames(), code); }

    // Members are constructed in the order declared here, whatever the initializer list says. The
    // later ones keep references to the earlier ones, so moving a line can hand out a reference to
    // an object not yet built.
    FakeClock clock;
    sim::SimTarget target;
    sim::SimLink link;
    RecordingObserver observer;
    // One flag shared by the channel and the flash access, so setting it reaches both levels.
    std::atomic<bool> cancel{false};
    CommandChannel channel;
    IspCommands isp;
    FlashAccess access;
    Bytes old;
    std::size_t skipWrites = 0;
};

// Command payloads carry their words least significant byte first: le(0x8100) is 00 81 00 00.
Bytes le(std::uint32_t v) { return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}; }

// 1000 bytes are three pages of 256 and a last one of 232. The address goes out once, and the
// target moves on by itself after each read. Neither start nor length is aligned, so reads have no
// sector rule.
TEST_F(FlashAccessTest, ReadReturnsThePreloadedBytesPageByPage)
{
    Bytes out(1000);
    ASSERT_EQ(access.read(0x1234, 1000, out.data()), FlashAccess::Result::Ok);
    EXPECT_EQ(out, Bytes(old.begin() + 0x1234, old.begin() + 0x1234 + 1000));
    EXPECT_EQ(payloadsOf(0x3B), std::vector<Bytes>{le(0x1234)});
    EXPECT_EQ(payloadsOf(0x46), (std::vector<Bytes>{le(256), le(256), le(256), le(232)}));
    EXPECT_EQ(observer.lastProgress, (std::pair<std::uint64_t, std::uint64_t>{1000, 1000}));
}

TEST_F(FlashAccessTest, DroppedReadStatusIsRetriedAfterSettingThePageAddress)
{
    // The rule drops the answer to the second 0x46 frame.
    target.setFaultPlan({false, 0, {*sim::parseFaultRule("drop@0x46#2")}});
    Bytes out(768);
    ASSERT_EQ(access.read(0x8000, 768, out.data()), FlashAccess::Result::Ok);
    EXPECT_EQ(out, Bytes(old.begin() + 0x8000, old.begin() + 0x8000 + 768));
    // 0x3B(0x8000) 0x46 0x46(lost) 0x3B(0x8100) 0x46 0x46
    const auto f = frames();
    ASSERT_EQ(f.size(), 6u);
    const std::uint8_t codes[] = {0x3B, 0x46, 0x46, 0x3B, 0x46, 0x46};
    for (std::size_t i = 0; i < f.size(); ++i)
        EXPECT_EQ(f[i].first, codes[i]) << i;
    // The lost page is the second, at 0x8000 + 0x100. The address is sent again because the target
    // may already have moved past that page; repeating the read alone could return the following
    // one.
    EXPECT_EQ(f[3].second, le(0x8100));
}

// A page gets three attempts. With the first page read normally that makes 1 + 3 = 4 read frames,
// and the single message names the failing page, not the start of the range.
TEST_F(FlashAccessTest, ReadFailingThreeTimesFailsWithTheAddress)
{
    target.setFaultPlan({false, 0, {*sim::parseFaultRule("drop@0x46#2x3")}});
    Bytes out(768);
    EXPECT_EQ(access.read(0x8000, 768, out.data()), FlashAccess::Result::Failed);
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{"Reading 256 bytes at 0x00008100 failed"});
    EXPECT_EQ(payloadsOf(0x46).size(), 4u);
}

// The size isn't checked beforehand: pages from 0x7F000 are read until the target refuses the one
// at 0x80000, the first address past its flash. The buffer may therefore hold data although the
// call failed.
TEST_F(FlashAccessTest, ReadPastTheFlashFailsByTheExchange)
{
    Bytes out(0x2000);
    EXPECT_EQ(access.read(0x7F000, 0x2000, out.data()), FlashAccess::Result::Failed);
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{"Reading 256 bytes at 0x00080000 failed"});
}

// The second argument counts sectors: 20 * 0x1000 = 0x14000, so the erased range ends at 0x24000.
TEST_F(FlashAccessTest, EraseClearsExactlyTheRangeInGroupsOfFifteen)
{
    ASSERT_EQ(access.erase(0x10000, 20), FlashAccess::Result::Ok);
    const Bytes f = flash();
    Bytes expected = old;
    std::fill(expected.begin() + 0x10000, expected.begin() + 0x24000, 0xFF);
    // The comparison runs over the preloaded length, since the simulated flash is larger than
    // that.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin()));
    // Addresses travel with bytes 0 and 2 exchanged (chip 0x2C00): 0x10000, 0x1F000.
    EXPECT_EQ(payloadsOf(0x3B), (std::vector<Bytes>{le(0x000001), le(0x00F001)}));
    EXPECT_EQ(payloadsOf(0x42), (std::vector<Bytes>{le(15), le(5)}));
}

// Programming needs erased sectors, so what the files leave uncovered in a sector must be read
// first and written back. The second file ends at 0x7100, which makes 0x5000 and 0x7000 part
// sectors and 0x6000 a whole one; with 0x1000 that is three to read. Seeds differ to expose
// swapped pieces.
TEST_F(FlashAccessTest, WriteChangesExactlyTheFilesBytes)
{
    // One file within a sector, one from the middle of a sector over a whole
    // one into the next, and one filling a sector exactly.
    const std::vector<FlashPiece> pieces{piece(0x1234, 100, 3), piece(0x5F00, 0x1200, 4), piece(0x9000, 0x1000, 5)};
    std::vector<FlashDifference> found;
    ASSERT_EQ(access.write(pieces, true, found), FlashAccess::Result::Ok);
    EXPECT_TRUE(found.empty());
    Bytes expected = old;
    for (const FlashPiece& p : pieces)
        std::copy(p.bytes.begin(), p.bytes.end(), expected.begin() + p.address);
    const Bytes f = flash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin()));
    // Sectors 0x1000, 0x5000-0x7000 and 0x9000 erased; the whole ones are not read first.
    EXPECT_EQ(payloadsOf(0x42), (std::vector<Bytes>{le(1), le(3), le(1)}));
    EXPECT_EQ(observer.statuses.front(), "Reading 3 sectors the files cover in part...");
}

// The file fills its sector, so there is nothing to keep, and with verify off nothing to check: no
// read frame may appear. The 0x1000 bytes take 16 program frames of 256.
TEST_F(FlashAccessTest, WriteWithoutVerifyReadsOnlyThePartSectors)
{
    const std::vector<FlashPiece> pieces{piece(0x3000, 0x1000, 6)};
    std::vector<FlashDifference> found;
    ASSERT_EQ(access.write(pieces, false, found), FlashAccess::Result::Ok);
    EXPECT_TRUE(payloadsOf(0x46).empty());
    EXPECT_EQ(payloadsOf(0x45).size(), 16u);
    EXPECT_EQ(Bytes(target.flash().begin() + 0x3000, target.flash().begin() + 0x4000), pieces[0].bytes);
}

// Judged by the flash contents: a retry that wrote the page at the following address would shift
// the data and fail both the verify and the final comparison.
TEST_F(FlashAccessTest, DroppedProgramStatusIsRetriedAfterSettingThePageAddress)
{
    target.setFaultPlan({false, 0, {*sim::parseFaultRule("drop@0x45#2")}});
    const std::vector<FlashPiece> pieces{piece(0x3000, 0x1000, 6)};
    std::vector<FlashDifference> found;
    ASSERT_EQ(access.write(pieces, true, found), FlashAccess::Result::Ok);
    EXPECT_EQ(Bytes(target.flash().begin() + 0x3000, target.flash().begin() + 0x4000), pieces[0].bytes);
}

// In a comparison the file supplies the expected bytes and the flash the found ones, so the
// untouched old byte is what gets reported.
TEST_F(FlashAccessTest, CompareNamesTheOneChangedByte)
{
    FlashPiece same{0x2000, Bytes(old.begin() + 0x2000, old.begin() + 0x2400)};
    FlashPiece changed{0x9100, Bytes(old.begin() + 0x9100, old.begin() + 0x9300)};
    // Flipping all bits guarantees a mismatch whatever the old byte was; the address is 0x9100 +
    // 0x123 = 0x9223.
    changed.bytes[0x123] ^= 0xFF;
    const std::vector<FlashPiece> pieces{same, changed};
    std::vector<FlashDifference> found;
    ASSERT_EQ(access.compare(pieces, found), FlashAccess::Result::Ok);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].address, 0x9223u);
    EXPECT_EQ(found[0].length, 1u);
    EXPECT_EQ(found[0].found, Bytes{old[0x9223]});

    // The list still holds the earlier difference here, so this also checks that each comparison
    // starts by clearing it.
    const std::vector<FlashPiece> equal{same};
    ASSERT_EQ(access.compare(equal, found), FlashAccess::Result::Ok);
    EXPECT_TRUE(found.empty());
}

TEST_F(FlashAccessTest, CancelStopsBeforeTheNextPage)
{
    Bytes out(0x1000);
    // The flag is raised from the first status text, which the read gives before sending any page
    // request. That makes the cancel point exact without a second thread.
    observer.onStatus = [this](const std::string&) { cancel.store(true); };
    EXPECT_EQ(access.read(0, 0x1000, out.data()), FlashAccess::Result::Cancelled);
    EXPECT_TRUE(payloadsOf(0x46).empty());
}

}  // namespace
}  // namespace halyard::test
