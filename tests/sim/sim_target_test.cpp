// The simulated bootloader model: answers per command, receive state
// machine and framing errors, memory semantics, erase address decoding.
#include "sim/sim_target.h"

#include "protocol/crc16.h"
#include "tests/sim/sim_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halyard::sim::test {
namespace {

// --- Answers per command ----------------------------------------------------

struct AnswerCase {
    // Printed with each failure, since the generated test names carry nothing but the row's index.
    const char* what;
    std::uint8_t code;
    Bytes payload;
    // An empty value means the target must stay silent, as for the unknown code 0x50.
    Bytes expected;  // status byte, or the payload of the expected response frame
    // Selects how the answer is judged: false compares the raw bytes with expected, true has the
    // frame decoded first and its payload compared.
    bool response = false;
};

// One test per row. Each builds its own TargetFixture, so no row sees registers or memory left by
// another: "read 4 bytes" finds 0xFF although earlier rows program address 0.
class CommandAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CommandAnswers, AnswerOnAFreshTarget)
{
    const AnswerCase& c = GetParam();
    TargetFixture f;
    const Bytes answer = f.command(c.code, c.payload);
    // The whole answer is compared, so a stray extra byte fails a row just as a wrong status does.
    if (!c.response) {
        EXPECT_EQ(answer, c.expected) << c.what;
        return;
    }
    // A response frame must be what the host's own decoder accepts.
    ResponseDecoder decoder;
    decoder.feed(answer);
    // Must stay fatal: it stops an empty or cut-off answer before answer[1] is read below.
    ASSERT_TRUE(decoder.frameComplete()) << c.what;
    // Byte 0 of a frame is the 0x71 marker and byte 1 is the command code, which a response
    // repeats.
    ASSERT_EQ(answer[1], c.code) << c.what;
    // The buffer is sized from the expected payload, so that many bytes are asked of the decoder.
    Bytes payload(c.expected.size());
    EXPECT_TRUE(decoder.collect(payload.size(), payload.data())) << c.what;
    EXPECT_EQ(payload, c.expected) << c.what;
}

// Rows with numeric limits sit on both sides of them: erase takes 1 to 15 sectors, so 0 and 16
// answer 4; program takes up to 256 bytes and read 1 to 256, so 257 answers 4. A payload of the
// wrong size also answers 4, such as one byte sent with 0x36. Tests are named by index because the
// descriptions hold spaces and commas, which gtest names may not; inserting a row therefore
// renames the ones after it.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandAnswers,
    ::testing::Values(
        AnswerCase{"baud switch", 0x34, {0x2C, 0x08, 0, 0}, {1}},
        AnswerCase{"baud switch, zero divisor", 0x34, {0, 0, 0, 0}, {4}},
        AnswerCase{"baud switch, short payload", 0x34, {0x2C, 0x08}, {4}},
        AnswerCase{"flash clock", 0x35, le32Bytes(8000000), {3}},
        AnswerCase{"version", 0x36, {}, {0x03, 0x02, 0x01, 0x00}, true},
        AnswerCase{"chip id", 0x37, {}, {0x00, 0x2C, 0x00, 0x00}, true},
        AnswerCase{"flash id", 0x38, {}, {0xC8, 0x40, 0x15, 0x00}, true},
        AnswerCase{"version with a payload", 0x36, {1}, {4}},
        AnswerCase{"select flash", 0x39, le32Bytes(1), {1}},
        AnswerCase{"select sram", 0x39, le32Bytes(0), {1}},
        AnswerCase{"select memory 2", 0x39, le32Bytes(2), {4}},
        AnswerCase{"flash commands", 0x3A, {0x05, 0x06, 0x20, 0x52, 0x60, 0xB9, 0xAB, 0x01}, {3}},
        AnswerCase{"flash commands, 4 bytes", 0x3A, le32Bytes(0x52200605), {4}},
        AnswerCase{"set address", 0x3B, le32Bytes(0x1000), {1}},
        AnswerCase{"image length", 0x3C, le32Bytes(600), {3}},
        AnswerCase{"image crc", 0x3E, le32Bytes(0x1234), {3}},
        AnswerCase{"image address", 0x40, le32Bytes(0x1100), {3}},
        AnswerCase{"erase 1 sector", 0x42, le32Bytes(1), {3}},
        AnswerCase{"erase 15 sectors", 0x42, le32Bytes(15), {3}},
        AnswerCase{"erase 0 sectors", 0x42, le32Bytes(0), {4}},
        AnswerCase{"erase 16 sectors", 0x42, le32Bytes(16), {4}},
        AnswerCase{"program 1 byte", 0x45, {0xAA}, {3}},
        AnswerCase{"program 256 bytes", 0x45, Bytes(256, 0xAA), {3}},
        AnswerCase{"program 257 bytes", 0x45, Bytes(257, 0xAA), {4}},
        AnswerCase{"read 4 bytes", 0x46, le32Bytes(4), {0xFF, 0xFF, 0xFF, 0xFF}, true},
        AnswerCase{"read 0 bytes", 0x46, le32Bytes(0), {4}},
        AnswerCase{"read 257 bytes", 0x46, le32Bytes(257), {4}},
        AnswerCase{"verify an empty image", 0x47, {}, {3}},
        AnswerCase{"protect", 0x48, {}, {3}},
        AnswerCase{"run", 0x49, {}, {1}},
        AnswerCase{"reboot", 0x4A, {}, {1}},
        AnswerCase{"random word", 0x4B, le32Bytes(12345), {3}},
        AnswerCase{"ram address", 0x4C, le32Bytes(0x10000000), {3}},
        AnswerCase{"reset address", 0x4D, le32Bytes(0x100000D4), {3}},
        AnswerCase{"fast boot", 0x4F, le32Bytes(0x55AAAA55), {3}},
        AnswerCase{"unknown code", 0x50, {}, {}},
        AnswerCase{"0x3D (not a command)", 0x3D, le32Bytes(1), {}},
        AnswerCase{"sync code inside a frame", 0x33, {}, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Sends the set-up commands in one session and then looks at the registers directly. The answers
// are not checked here because the table above covers them.
TEST(SimTarget, RegistersKeepWhatTheSetUpCommandsSent)
{
    TargetFixture f;
    const Bytes commands{0x05, 0x06, 0x20, 0x52, 0x60, 0xB9, 0xAB, 0x01};
    f.command(0x35, le32Bytes(4000000));
    f.command(0x3A, commands);
    f.command(0x3C, le32Bytes(600));
    // The upper half is deliberately non-zero, so that a register keeping more than 16 bits would
    // show.
    f.command(0x3E, le32Bytes(0xFFFF1234));
    f.command(0x40, le32Bytes(0x1100));
    f.command(0x4B, le32Bytes(777));
    f.command(0x4C, le32Bytes(0x10000000));
    f.command(0x4D, le32Bytes(0x100000D4));
    f.command(0x4F, le32Bytes(0x55AAAA55));
    f.command(0x48);
    const SimRegisters& r = f.target.registers();
    EXPECT_EQ(r.flashClock, 4000000u);
    EXPECT_TRUE(std::equal(commands.begin(), commands.end(), r.flashCommands.begin()));
    EXPECT_EQ(r.imageLength, 600u);
    EXPECT_EQ(r.imageCrc, 0x1234) << "only the low 16 bits";
    EXPECT_EQ(r.imageAddress, 0x1100u);
    EXPECT_EQ(r.randomWord, 777u);
    EXPECT_EQ(r.ramAddress, 0x10000000u);
    EXPECT_EQ(r.resetAddress, 0x100000D4u);
    EXPECT_EQ(r.fastBoot, 0x55AAAA55u);
    EXPECT_TRUE(r.protectedFlash);
    // Protection is a flag only: later writes of the same session still work.
    f.command(0x3B, le32Bytes(0x2000));
    // The flash is still blank at 0x2000, so the programmed byte reads back exactly as sent.
    EXPECT_EQ(f.command(0x45, {0x12}), Bytes{3});
    EXPECT_EQ(f.target.flash()[0x2000], 0x12);
}

// Compares complete frames, so header and CRC are checked along with the payload. Values travel
// low byte first: 0xA1B2C3D4 goes out as D4 C3 B2 A1.
TEST(SimTarget, IdentityComesFromTheConfig)
{
    SimConfig config;
    config.version = 0xA1B2C3D4;
    config.chipId = 0x2C01;
    config.flashId = 0x00FFFFFF;
    TargetFixture f(config);
    EXPECT_EQ(f.command(0x36), frameBytes(0x36, le32Bytes(0xA1B2C3D4)));
    EXPECT_EQ(f.command(0x37), frameBytes(0x37, le32Bytes(0x2C01)));
    EXPECT_EQ(f.command(0x38), frameBytes(0x38, le32Bytes(0x00FFFFFF)));
}

// --- Receive state machine --------------------------------------------------

TEST(SimTarget, SyncIsAnsweredAndOtherIdleBytesAreIgnored)
{
    TargetFixture f;
    EXPECT_EQ(f.answer({0x33}), Bytes{1});
    // None of these opens anything: 0x70 is one below the 0x71 that starts a frame, and 0x01 and
    // 0x03 are values the target itself sends as status.
    EXPECT_EQ(f.answer({0x00, 0x01, 0x03, 0xFF, 0x70}), Bytes{});
    EXPECT_EQ(f.answer({0x33, 0x33}), (Bytes{1, 1}));
    // In memory, consecutive answered syncs are one event with a count.
    ASSERT_EQ(f.count(SimEventKind::Sync), 1u);
    // One sync from the first call and two from the last make 3; the ignored bytes in between did
    // not split the run.
    EXPECT_EQ(f.target.log().back().count, 3u);
}

TEST(SimTarget, FrameMayArriveInPiecesAndSyncBytesInsideAFrameAreData)
{
    TargetFixture f;
    // The payload holds both the sync byte 0x33 and the frame marker 0x71, the two values that
    // mean something to an idle receiver.
    const Bytes program = frameBytes(0x45, {0x33, 0x71, 0x33, 0x01});
    Bytes answers;
    for (std::uint8_t b : program) {
        const Bytes a = f.answer({b});
        answers.insert(answers.end(), a.begin(), a.end());
    }
    // Exactly one status byte for the whole frame: a payload byte taken for a sync would have
    // added a 1.
    EXPECT_EQ(answers, Bytes{3});
    EXPECT_EQ(f.target.flash()[0], 0x33);
}

TEST(SimTarget, BadCrcGetsNoAnswerAndTheNextFrameDoes)
{
    TargetFixture f;
    Bytes bad = frameBytes(0x3B, le32Bytes(0x2000));
    // The last byte belongs to the CRC, so flipping one bit leaves code, length and payload intact
    // and spoils nothing but the check.
    bad.back() ^= 0x01;
    EXPECT_EQ(f.answer(bad), Bytes{});
    EXPECT_EQ(f.lastFrame()->outcome, FrameOutcome::BadCrc);
    EXPECT_EQ(f.target.registers().address, 0u) << "a bad frame changes nothing";
    EXPECT_EQ(f.target.framesReceived(), 0u);
    // The same frame undamaged is accepted at once, so the receiver went back to idle after the
    // bad one.
    EXPECT_EQ(f.command(0x3B, le32Bytes(0x2000)), Bytes{1});
}

TEST(SimTarget, OversizedFrameIsCountedToItsEndAndNotAnswered)
{
    TargetFixture f;
    // 294 payload bytes (one more than the frame buffer takes), all of them
    // sync bytes, then the CRC: none of it may be taken for a sync.
    Bytes big{0x71, 0x45, 0x26, 0x01, 0x00};
    // The header announces this count low byte first: 0x26 0x01 is 0x0126, or 294.
    big.insert(big.end(), 294, 0x33);
    big.insert(big.end(), {0x33, 0x33});
    EXPECT_EQ(f.answer(big), Bytes{});
    EXPECT_EQ(f.lastFrame()->outcome, FrameOutcome::Oversized);
    EXPECT_EQ(f.answer({0x33}), Bytes{1}) << "back in step after the frame";
    // The code was 0x45, so a target acting on the frame would have programmed 0x33 here.
    EXPECT_EQ(f.target.flash()[0], 0xFF);

    // The largest frame that fits (293 bytes) is judged normally.
    EXPECT_EQ(f.command(0x45, Bytes(293, 0)), Bytes{4}) << "too long for ProgramData, but a frame";
}

// --- Memory ------------------------------------------------------------------

struct EraseCase {
    std::uint32_t chipId;
    std::uint32_t setAddressValue;  // as the host sends it
    std::uint32_t firstSector;      // that the target erases
};

// Shows how the chip id changes the reading of the address sent before an erase.
class EraseDecoding : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseDecoding, ErasesTheSectorOfTheDecodedAddress)
{
    const EraseCase& c = GetParam();
    SimConfig config;
    config.chipId = c.chipId;
    TargetFixture f(config);
    // Blank flash already reads 0xFF, so the 32 sectors are filled with zeros first; otherwise an
    // erase would leave no trace.
    f.target.memory().loadFlash(0, Bytes(32 * kSectorSize, 0x00));
    f.command(0x3B, le32Bytes(c.setAddressValue));
    ASSERT_EQ(f.command(0x42, le32Bytes(2)), Bytes{3});
    const auto flash = f.target.flash();
    for (std::uint32_t sector = 0; sector < 32; ++sector) {
        // Two sectors are erased in each case, so the one after firstSector must be blank too and
        // the other 30 untouched.
        const bool erased = sector == c.firstSector || sector == c.firstSector + 1;
        EXPECT_EQ(flash[sector * kSectorSize], erased ? 0xFF : 0x00) << "sector " << sector;
        // First and last byte of each sector are checked, so an erase that starts late, stops
        // early or spills into a neighbour is seen.
        EXPECT_EQ(flash[sector * kSectorSize + kSectorSize - 1], erased ? 0xFF : 0x00) << "sector " << sector;
    }
}

// A sector is 0x1000 bytes, so 0x10000 is sector 16. For chip 0x2C00 the first and third bytes
// sent trade places: 01 10 00 00 is read as 00 10 01 00, which is 0x11000, sector 17. Chip 0x2C01
// takes the value as it stands, so the same 0x00000001 gives sector 16 on one chip and sector 0 on
// the other.
INSTANTIATE_TEST_SUITE_P(Table, EraseDecoding,
                         ::testing::Values(EraseCase{0x2C00, 0x00000001, 16},  // 0x10000 as 01 00 00 00
                                           EraseCase{0x2C01, 0x00010000, 16},  // 0x10000 unchanged
                                           EraseCase{0x2C00, 0x00001001, 17},  // 0x11000 as 01 10 00 00
                                           EraseCase{0x2C00, 0x00001000, 1},   // below 64 KiB: unchanged
                                           EraseCase{0x2C01, 0x00001000, 1},
                                           EraseCase{0x2C01, 0x00000001, 0}));  // 1 taken as address 1

TEST(SimTarget, EraseUsesTheLastSetAddressNotTheAdvancedAddress)
{
    TargetFixture f;
    f.target.memory().loadFlash(0, Bytes(4 * kSectorSize, 0x00));
    f.command(0x3B, le32Bytes(0x1000));
    f.command(0x45, Bytes(256, 0x00));  // advances the current address to 0x1100
    f.command(0x42, le32Bytes(1));
    EXPECT_EQ(f.target.flash()[0x1000], 0xFF);
    EXPECT_EQ(f.target.flash()[0x2000], 0x00);
}

TEST(SimTarget, FlashProgramsLikeNorAndSramOverwrites)
{
    TargetFixture f;
    f.command(0x3B, le32Bytes(0x3000));
    f.command(0x45, {0xF0, 0x0F});
    // Programming moved the address on by two, so it is set again to hit the same bytes.
    f.command(0x3B, le32Bytes(0x3000));
    f.command(0x45, {0x3C, 0xFF});  // without an erase, bits can only be cleared
    // New data is ANDed with what is there: 0xF0 & 0x3C = 0x30, and below 0x0F & 0xFF = 0x0F.
    EXPECT_EQ(f.target.flash()[0x3000], 0x30);
    EXPECT_EQ(f.target.flash()[0x3001], 0x0F);

    f.command(0x3B, le32Bytes(0x3000));
    f.command(0x42, le32Bytes(1));
    f.command(0x3B, le32Bytes(0x3000));
    f.command(0x45, {0x3C});
    // After the erase the byte is 0xFF again, so 0x3C goes in whole.
    EXPECT_EQ(f.target.flash()[0x3000], 0x3C);

    f.command(0x39, le32Bytes(0));
    f.command(0x3B, le32Bytes(0x10));
    f.command(0x45, {0xF0});
    f.command(0x3B, le32Bytes(0x10));
    f.command(0x45, {0x3C});
    // Flash would hold 0x30 after these two writes; SRAM keeps the last value.
    EXPECT_EQ(f.target.sram()[0x10], 0x3C);
    EXPECT_EQ(f.target.flash()[0x10], 0xFF) << "SRAM writes leave the flash alone";
}

TEST(SimTarget, ProgramAndReadAdvanceTheCurrentAddress)
{
    TargetFixture f;
    f.command(0x3B, le32Bytes(0x1100));
    f.command(0x45, {1, 2, 3, 4});
    f.command(0x45, {5, 6});
    EXPECT_EQ(f.target.registers().address, 0x1106u);
    f.command(0x3B, le32Bytes(0x1100));
    // Reads of three bytes cut across the writes of four and two, so the data must be contiguous:
    // 0x1100 + 4 + 2 = 0x1106, and the two reads end there as well.
    EXPECT_EQ(f.command(0x46, le32Bytes(3)), frameBytes(0x46, {1, 2, 3}));
    EXPECT_EQ(f.command(0x46, le32Bytes(3)), frameBytes(0x46, {4, 5, 6}));
    EXPECT_EQ(f.target.registers().address, 0x1106u);
}

TEST(SimTarget, OutOfRangeAccessAnswersFourAndChangesNothing)
{
    SimConfig config;
    // Small memories keep the limits close: eight sectors of flash and 1024 bytes of SRAM.
    config.flashSize = 8 * kSectorSize;
    config.sramSize = 1024;
    TargetFixture f(config);
    const std::uint32_t end = config.flashSize;

    f.command(0x3B, le32Bytes(end - 2));
    EXPECT_EQ(f.command(0x45, {0, 0, 0, 0}), Bytes{4});
    // Two of the four zero bytes would have fitted, yet the last byte is still 0xFF: a write that
    // overruns is refused whole.
    EXPECT_EQ(f.target.flash()[end - 1], 0xFF);
    EXPECT_EQ(f.target.registers().address, end - 2) << "not advanced";
    EXPECT_EQ(f.command(0x46, le32Bytes(4)), Bytes{4});
    // Works without a new set address because the refused read did not move the address either.
    EXPECT_EQ(f.command(0x46, le32Bytes(2)), frameBytes(0x46, {0xFF, 0xFF})) << "the last two bytes are there";

    f.command(0x3B, le32Bytes(6 * kSectorSize));
    EXPECT_EQ(f.command(0x42, le32Bytes(3)), Bytes{4}) << "sectors 6..8 of 8";
    EXPECT_EQ(f.command(0x42, le32Bytes(2)), Bytes{3});

    f.command(0x39, le32Bytes(0));
    f.command(0x3B, le32Bytes(1020));
    EXPECT_EQ(f.command(0x45, Bytes(8, 0)), Bytes{4});
    // 1020 + 4 = 1024 ends exactly at the limit and is accepted, while 1020 + 8 above ran past it.
    EXPECT_EQ(f.command(0x45, Bytes(4, 0)), Bytes{3});
}

TEST(SimTarget, VerifyComparesTheCrcOfTheImageInFlash)
{
    TargetFixture f;
    Bytes image(600);
    // Multiplying by 7 gives 256 different values in a row, so neighbouring bytes differ and an
    // image read one byte off does not look the same.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    f.command(0x3B, le32Bytes(0x1100));
    // Pages of 256, 256 and 88 bytes; the address is set once, and each write carries on where the
    // last one ended.
    for (std::size_t at = 0; at < image.size(); at += 256)
        f.command(0x45, Bytes(image.begin() + at, image.begin() + std::min(at + 256, image.size())));
    f.command(0x40, le32Bytes(0x1100));
    f.command(0x3C, le32Bytes(600));
    f.command(0x3E, le32Bytes(crc16(image)));
    // Verify has no payload of its own: it works on the address, length and CRC registers set just
    // before.
    EXPECT_EQ(f.command(0x47), Bytes{3});

    f.command(0x3E, le32Bytes(crc16(image) ^ 1));
    EXPECT_EQ(f.command(0x47), Bytes{4});

    // The right CRC is restored first, so that the shifted address is the one thing wrong.
    f.command(0x3E, le32Bytes(crc16(image)));
    f.command(0x40, le32Bytes(0x1101));
    EXPECT_EQ(f.command(0x47), Bytes{4}) << "wrong place";

    // The length is still 600, so the image would run 500 bytes beyond the flash; the target
    // answers 4 for that as well.
    f.command(0x40, le32Bytes(f.target.config().flashSize - 100));
    EXPECT_EQ(f.command(0x47), Bytes{4}) << "past the end";
}

}  // namespace
}  // namespace halyard::sim::test
