// Whole programming runs over the real serial port against halyard-sim,
// where the order of the frames matters: the plain flash run, the OTA run,
// and the run with data, NVDS and flash lock; the erase plans as they go out
// on the wire, and the chip id's erase address encoding. Each run ends with
// the simulator's flash compared with what the images should have made of it.
#include "protocol/crc16.h"
#include "tests/integration/run_harness.h"

#include <algorithm>
#include <cstdio>

namespace halyard {
namespace {

using test::Bytes;
using test::ExpectedWire;
using test::FlashModel;
using test::firstDifference;
using test::pagePattern;
using test::SimRunTest;
using test::withEntry;

constexpr std::uint32_t kFlashClockHz = 8000000;
const Bytes& kFlashCommands = test::kFlashCommandBytes;
const Bytes& kMarker = test::kOtaMarkerBytes;

// The left operand is taken by value, so the caller's image stays unpadded and can still be
// written out or compared afterwards.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The OTA header for an application of that (padded) length and CRC.
Bytes otaHeaderBytes(std::uint32_t length, std::uint16_t crc)
{
    // The header is always 16 bytes: these eight fixed ones, then length and CRC as four bytes
    // each, low byte first. A padded length of 0x2340 goes in as 40 23 00 00.
    Bytes h{0x55, 0xAA, 0xAA, 0x55, 0x00, 0x40, 0x00, 0x00};
    h = concat(h, test::le32Bytes(length));
    // The 16-bit CRC is widened to 32 bits here, which makes the last two header bytes zero.
    return concat(h, test::le32Bytes(crc));
}

// What an OTA run leaves besides its erase plan: header, marker, application
// and loader (the marker's sector is erased again before marker and loader).
void programOtaAreas(FlashModel& flash, const Bytes& padded, const Bytes& loader)
{
    // The caller must already have erased the sectors from 0x2000 up to the end of the
    // application, because program() can only clear bits and would otherwise mix these bytes with
    // the old contents.
    flash.program(0x2000, otaHeaderBytes(static_cast<std::uint32_t>(padded.size()), crc16(padded)));
    flash.program(0x4000, padded);
    // This erase covers 0x1000 to 0x1FFF only, so the header at 0x2000 survives it. It has to come
    // before marker and loader, which share that sector. The run writes the marker twice, but the
    // second erase wipes the first copy, so modelling the last one is enough.
    flash.erase(0x1000, 1);
    flash.program(0x1000, kMarker);
    flash.program(0x1100, loader);
}

class RunIntegration : public SimRunTest {
protected:
    void expectAllAnsweredAtWorkingRate(const std::vector<test::WireFrame>& frames)
    {
        // Non-fatal checks let one run report every frame that was dropped or sent at a wrong
        // rate. An empty list would pass, so the tests compare the frame list itself first.
        for (const auto& f : frames) {
            EXPECT_EQ(f.outcome, "answered") << test::describe(f.code, f.payload);
            EXPECT_EQ(f.baud, workingRate()) << test::describe(f.code, f.payload);
        }
    }
};

TEST_F(RunIntegration, PlainFlashRunSendsItsFramesInOrder)
{
    startSim();
    // The entry word 0x000010D5 and the expected 0x100010D4 differ in two ways: bit 0 is cleared
    // and the address lies in the 0x10000000 range.
    const Bytes app = withEntry(pagePattern(600, 3), 0x000010D5);  // reset address 0x100010D4
    useApp(app);
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();

    ExpectedWire expected;
    // The plan is fixed at 15 sectors, 0x1000 to 0xFFFF, although 600 bytes at 0x1100 end at
    // 0x1357. The address 0x1000 has equal bytes 0 and 2, so the exchange made for chip 0x2C00
    // does not show here. pages() gives two frames of 256 bytes and one of 88.
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(0x1000, 15)
        .randomWord()
        .word(IspCommand::SetFlashClock, kFlashClockHz)
        .frame(IspCommand::SetFlashCommands, kFlashCommands)
        .word(IspCommand::SetRamAddress, 0x10000000)
        .word(IspCommand::SetResetAddress, 0x100010D4)
        .word(IspCommand::SetImageLength, 600)
        .word(IspCommand::SetImageCrc, crc16(app))
        .word(IspCommand::SetImageAddress, 0x1100)
        .word(IspCommand::SetAddress, 0x1100)
        .pages(app)
        .frame(IspCommand::Verify)
        .frame(IspCommand::Reboot);
    const auto frames = passFrames();
    EXPECT_EQ(test::describe(frames), expected.lines());
    expectAllAnsweredAtWorkingRate(frames);

    const std::vector<std::string> statuses{"Current is erasing...",
                                            "Current is writing flash commands...",
                                            "Current is programming 1 page...",
                                            "Current is programming 2 page...",
                                            "Current is programming remained 88 bytes...",
                                            "Current is verifying..."};
    // The run reports one more status after these, whose text is not compared. The size must be
    // asserted first, since end() - 1 on an empty list would be undefined.
    ASSERT_EQ(observer.statuses.size(), statuses.size() + 1);
    EXPECT_EQ(std::vector<std::string>(observer.statuses.begin(), observer.statuses.end() - 1), statuses);
    EXPECT_EQ(observer.fields[Field::BootloaderVersion], "10203");
    EXPECT_EQ(observer.fields[Field::ChipId], "2c00");
    EXPECT_EQ(observer.fields[Field::FlashId], "1540c8");
    EXPECT_EQ(observer.fields[Field::FlashVendor], "GigaDevice");
    EXPECT_EQ(observer.fields[Field::PassCount], "1");
    EXPECT_EQ(observer.fields[Field::FailedCount], "0");

    // Sector 0 and everything from 0x10000 keep the old contents in the model, and 0x1000 to
    // 0x10FF stays erased below the image. A stray erase or write in any of these places therefore
    // shows as a difference.
    FlashModel flash(oldFlash);
    flash.erase(0x1000, 15);
    flash.program(0x1100, app);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

TEST_F(RunIntegration, OtaRunWritesHeaderMarkerApplicationAndLoaderInOrder)
{
    startSim();
    // 0x2338 bytes is deliberately not a multiple of 16: 8 bytes are left over, so the run has to
    // pad before it computes length and CRC.
    const Bytes file = withEntry(pagePattern(0x2338, 4), 0x000010D5);
    const Bytes padded = concat(file, Bytes(8, 0xFF));  // whole 16-byte blocks: 0x2340
    const Bytes loader = withEntry(pagePattern(700, 8), 0x1000C8F1);
    useApp(file);
    useOtaLoader(loader);
    request.options.ota = true;
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();

    const std::uint16_t crc = crc16(padded);
    // Spelled out byte by byte instead of calling otaHeaderBytes, so that the helper used for the
    // flash model is itself checked against an independent value.
    const Bytes header{0x55, 0xAA, 0xAA, 0x55, 0x00, 0x40, 0x00, 0x00, 0x40, 0x23, 0x00, 0x00,
                       static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), 0x00, 0x00};
    ExpectedWire expected;
    // The comparison is exact, so repeated commands count too. The padded application needs three
    // sectors (0x4000 to 0x633F), and the three extra ones are 0x1000, 0x2000 and 0x3000 below it.
    // Each Verify follows the length and CRC of its own image: header, application, loader. 0x2340
    // bytes make 35 full pages and one of 64 bytes; Reboot comes once, at the very end.
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(0x1000, 6)  // three sectors of application, plus three
        .randomWord()
        .word(IspCommand::SetFlashClock, kFlashClockHz)
        .frame(IspCommand::SetFlashCommands, kFlashCommands)
        // The header, verified, then the marker in its freshly erased sector.
        .word(IspCommand::SetImageAddress, 0x2000)
        .word(IspCommand::SetImageLength, 16)
        .word(IspCommand::SetImageCrc, crc16(header))
        .word(IspCommand::SetRamAddress, 0x10000000)
        .word(IspCommand::SetAddress, 0x2000)
        .frame(IspCommand::ProgramData, header)
        .frame(IspCommand::Verify)
        .erase(0x1000, 1)
        .word(IspCommand::SetAddress, 0x1000)
        .frame(IspCommand::ProgramData, kMarker)
        // The application at 0x4000.
        .word(IspCommand::SetRamAddress, 0x10000000)
        .word(IspCommand::SetResetAddress, 0x100010D4)
        .word(IspCommand::SetImageLength, 0x2340)
        .word(IspCommand::SetImageCrc, crc)
        .word(IspCommand::SetImageAddress, 0x4000)
        .word(IspCommand::SetAddress, 0x4000)
        .pages(padded)
        .frame(IspCommand::Verify)
        // The loader area: marker again, then the loader at 0x1100.
        .erase(0x1000, 1)
        .word(IspCommand::SetAddress, 0x1000)
        .frame(IspCommand::ProgramData, kMarker)
        .word(IspCommand::SetFlashClock, kFlashClockHz)
        .frame(IspCommand::SetFlashCommands, kFlashCommands)
        .word(IspCommand::SetRamAddress, 0x1000C800)
        .word(IspCommand::SetResetAddress, 0x1000C8F0)
        .word(IspCommand::SetImageAddress, 0x1100)
        .word(IspCommand::SetAddress, 0x1100)
        .word(IspCommand::SetAddress, 0x1100)
        .word(IspCommand::SetImageLength, 700)
        .word(IspCommand::SetImageCrc, crc16(loader))
        .pages(loader)
        .frame(IspCommand::Verify)
        .frame(IspCommand::Reboot);
    const auto frames = passFrames();
    EXPECT_EQ(test::describe(frames), expected.lines());
    expectAllAnsweredAtWorkingRate(frames);

    FlashModel flash(oldFlash);
    // Six sectors from 0x1000 reach 0x6FFF, which gives programOtaAreas the erased header and
    // application areas it relies on.
    flash.erase(0x1000, 6);
    programOtaAreas(flash, padded, loader);
    const Bytes dump = flashDump();
    EXPECT_EQ(firstDifference(flash.bytes(), dump), "");
    // A short dump must stop the test here, because the next line forms iterators up to offset
    // 0x2010.
    ASSERT_EQ(dump.size(), test::kSimFlashBytes);
    EXPECT_EQ(Bytes(dump.begin() + 0x2000, dump.begin() + 0x2010), header);
}

TEST_F(RunIntegration, DataNvdsAndLockRunPagesAndReadsBackInOrder)
{
    startSim();
    // The sizes exercise different remainders: 1000 bytes are three pages and 232 bytes, 4096 are
    // exactly one sector of 16 pages, and 4100 spill 4 bytes into a second sector.
    const Bytes app = withEntry(pagePattern(1000, 1), 0x000010D5);
    const Bytes nvds = pagePattern(4096, 2);
    const Bytes data = pagePattern(4100, 3);
    useApp(app);
    useNvds(nvds);
    useData(data, "0x20000");
    // The lock adds a ProtectFlash frame after the application's Verify and before data and NVDS
    // are written, so both must still be programmable after it.
    request.options.flashLock = true;
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();

    ExpectedWire expected;
    // Sixteen sectors go out as a group of 15 and a single one. Sector 0 is erased twice, by this
    // plan and again just before NVDS is programmed. Only NVDS is read back; the data image is
    // followed directly by the next erase.
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        // With NVDS the plan erases sectors 0 to 15.
        .erase(0x0, 15)
        .erase(0xF000, 1)
        .randomWord()
        .word(IspCommand::SetFlashClock, kFlashClockHz)
        .frame(IspCommand::SetFlashCommands, kFlashCommands)
        .word(IspCommand::SetRamAddress, 0x10000000)
        .word(IspCommand::SetResetAddress, 0x100010D4)
        .word(IspCommand::SetImageLength, 1000)
        .word(IspCommand::SetImageCrc, crc16(app))
        .word(IspCommand::SetImageAddress, 0x1100)
        .word(IspCommand::SetAddress, 0x1100)
        .pages(app)
        .frame(IspCommand::Verify)
        .frame(IspCommand::ProtectFlash)
        // Data: one erase per sector, addresses with bytes 0 and 2 exchanged
        // (chip 0x2C00), then 16 pages and 4 bytes from 0x20000 as it is.
        .erase(0x00002, 1)
        .erase(0x01002, 1)
        .word(IspCommand::SelectMemory, 1)
        .word(IspCommand::SetAddress, 0x20000)
        .pages(data)
        // NVDS: one erase, 16 pages, 16 reads of 256 bytes.
        .erase(0x0, 1)
        .word(IspCommand::SelectMemory, 1)
        .word(IspCommand::SetAddress, 0x0)
        .pages(nvds)
        .word(IspCommand::SetAddress, 0x0)
        .reads(4096)
        .frame(IspCommand::Reboot);
    const auto frames = passFrames();
    EXPECT_EQ(test::describe(frames), expected.lines());
    expectAllAnsweredAtWorkingRate(frames);

    std::vector<std::string> dataTexts, nvdsTexts, readTexts;
    // Data and NVDS both have 16 full pages, so one loop serves all three lists; only data has a
    // remainder, added after it.
    for (int p = 1; p <= 16; ++p) {
        dataTexts.push_back("Current is programming Data " + std::to_string(p) + " page...");
        nvdsTexts.push_back("Current is programming NVDS " + std::to_string(p) + " page...");
        readTexts.push_back("Current is reading NVDS " + std::to_string(p) + " page...");
    }
    dataTexts.push_back("Current is programming Data remained 4 bytes...");
    // The word after "programming" keeps the application's own page texts out of this list, and
    // comparing whole lists also catches extra or repeated statuses.
    EXPECT_EQ(observer.statusesStartingWith("Current is programming Data"), dataTexts);
    EXPECT_EQ(observer.statusesStartingWith("Current is programming NVDS"), nvdsTexts);
    EXPECT_EQ(observer.statusesStartingWith("Current is reading NVDS"), readTexts);
    EXPECT_EQ(observer.statusesStartingWith("Current is protecting the flash...").size(), 1u);
    // The times differ from run to run, so only their presence is checked.
    EXPECT_TRUE(observer.fields.count(Field::NvdsProgramTime));
    EXPECT_TRUE(observer.fields.count(Field::NvdsReadTime));

    FlashModel flash(oldFlash);
    // The erases and programs follow the order of the run. Sector 0 must be erased before NVDS
    // goes in, and the application at 0x1100 is not touched by that second erase.
    flash.erase(0x0, 16);
    flash.program(0x1100, app);
    flash.erase(0x20000, 2);
    flash.program(0x20000, data);
    flash.erase(0x0, 1);
    flash.program(0x0, nvds);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

// The application's erase plan as it goes out: SetAddress with the encoded
// address (chip 0x2C00: bytes 0 and 2 exchanged) and EraseSectors, group by
// group, before the flash set-up begins.
struct ErasePlanCase {
    const char* name;
    bool ota;
    bool nvds;
    // OTA cases need a multiple of 16 here, because the test models the application without
    // padding.
    std::size_t appFileBytes;
    // Both lists name the same groups in the same order and differ only in encoding: flash address
    // 0x11000 has bytes 00 10 01 from the lowest, and with the outer two exchanged it is sent as
    // 0x01001.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wire;    // (address as sent, sectors)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> erased;  // (flash address, sectors)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would print the parameter as raw bytes.
void PrintTo(const ErasePlanCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface is used rather than TestWithParam because the fixture already derives from
// testing::Test, and a second such base would be ambiguous.
class ErasePlanOnTheWire : public RunIntegration, public testing::WithParamInterface<ErasePlanCase> {};

TEST_P(ErasePlanOnTheWire, ErasesTheSectorsTheImagesNeed)
{
    const ErasePlanCase& c = GetParam();
    startSim();
    const Bytes app = withEntry(pagePattern(c.appFileBytes, 6), 0x000010D5);
    const Bytes loader = withEntry(pagePattern(256, 9), 0x1000C801);
    const Bytes nvds = pagePattern(512, 5);
    useApp(app);
    request.options.ota = c.ota;
    if (c.ota)
        useOtaLoader(loader);
    if (c.nvds)
        useNvds(nvds);
    // With verification off the run does not check the application itself, so the dump comparison
    // at the end is what proves the flash contents.
    request.options.verify = false;
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();

    ExpectedWire expected;
    for (const auto& [address, sectors] : c.wire)
        expected.erase(address, sectors);
    // From after SelectMemory up to the flash set-up's random word.
    const auto frames = passFrames();
    // The first SelectMemory belongs to the application's erase plan; data or NVDS steps send
    // their own later. The assertion guards the increment below, as stepping past end() is
    // undefined.
    auto from = std::find_if(frames.begin(), frames.end(),
                             [](const auto& f) { return f.code == code(IspCommand::SelectMemory); });
    ASSERT_NE(from, frames.end());
    // Stopping at the random word leaves out later erases, such as the marker's sector in an OTA
    // run or sector 0 for NVDS. If no such frame exists, the range runs to the end and the
    // comparison fails.
    const auto to = std::find_if(++from, frames.end(),
                                 [](const auto& f) { return f.code == code(IspCommand::SetRandomWord); });
    const std::vector<test::WireFrame> plan(from, to);
    EXPECT_EQ(test::describe(plan), expected.lines());

    FlashModel flash(oldFlash);
    for (const auto& [address, sectors] : c.erased)
        flash.erase(address, sectors);
    if (c.ota) {
        programOtaAreas(flash, app, loader);  // whole 16-byte blocks: no padding
    } else {
        flash.program(0x1100, app);
    }
    if (c.nvds) {
        // 512 bytes of NVDS still cost the whole sector, so 0x200 to 0xFFF must end up erased.
        flash.erase(0x0, 1);
        flash.program(0x0, nvds);
    }
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

// A plan sends up to 15 sectors in its first group and any further ones singly. 0x9A00 bytes take
// 10 sectors, plus three is 13, one group. 0xC810 bytes take 13, plus three is 16, so the last
// goes out alone at 0x10000, sent as 0x00001. The lambda's names become part of the test names, so
// they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Plans, ErasePlanOnTheWire,
    testing::Values(
        // OTA: the application's sectors plus three, from 0x1000.
        ErasePlanCase{"Ota10Sectors", true, false, 0x9A00, {{0x1000, 13}}, {{0x1000, 13}}},
        ErasePlanCase{
            "Ota13Sectors", true, false, 0xC810, {{0x1000, 15}, {0x00001, 1}}, {{0x1000, 15}, {0x10000, 1}}},
        // 64 KiB at 0x1100 reaches 0x110FF: two sectors past the fixed plan.
        ErasePlanCase{"App64KiBAt0x1100",
                      false,
                      false,
                      0x10000,
                      {{0x1000, 15}, {0x00001, 1}, {0x01001, 1}},
                      {{0x1000, 15}, {0x10000, 1}, {0x11000, 1}}},
        ErasePlanCase{"Nvds",
                      false,
                      true,
                      0x10000,
                      {{0x0, 15}, {0xF000, 1}, {0x00001, 1}, {0x01001, 1}},
                      {{0x0, 15}, {0xF000, 1}, {0x10000, 1}, {0x11000, 1}}}),
    [](const testing::TestParamInfo<ErasePlanCase>& info) { return std::string(info.param.name); });

// Only the erase address depends on the chip id; the SetAddress that starts
// the programming goes out unchanged either way.
struct ChipIdCase {
    std::uint32_t chipId;
    std::uint32_t eraseAddressOnWire;
};

void PrintTo(const ChipIdCase& c, std::ostream* os)
{
    *os << "chip id 0x" << std::hex << c.chipId;
}

class ChipIdEraseEncoding : public RunIntegration, public testing::WithParamInterface<ChipIdCase> {};

TEST_P(ChipIdEraseEncoding, DataImageErasesTheRightSector)
{
    const ChipIdCase& c = GetParam();
    char chip[16];
    // The longest 32-bit value gives 10 characters and a terminator, so 16 bytes are enough.
    std::snprintf(chip, sizeof chip, "0x%X", c.chipId);
    startSim({"--chip-id", chip});
    const Bytes data = pagePattern(4096, 3);
    // Without an application there is no erase plan and no flash set-up, which leaves the data
    // image's erase as the only one on the wire.
    request.options.downloadApp = false;
    useData(data, "0x20000");
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();

    ExpectedWire expected;
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(c.eraseAddressOnWire, 1)
        .word(IspCommand::SelectMemory, 1)
        .word(IspCommand::SetAddress, 0x20000)
        .pages(data)
        .frame(IspCommand::Reboot);
    EXPECT_EQ(test::describe(passFrames()), expected.lines());

    // The model is the same for both chip ids: the address sent differs, but the sector that ends
    // up erased must be 0x20000 either way.
    FlashModel flash(oldFlash);
    flash.erase(0x20000, 1);
    flash.program(0x20000, data);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipIdEraseEncoding,
                         testing::Values(ChipIdCase{0x2C01, 0x20000}, ChipIdCase{0x2C00, 0x00002}),
                         [](const testing::TestParamInfo<ChipIdCase>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Chip%X", info.param.chipId);
                             // The text is copied into a string because the buffer ends with the
                             // lambda.
                             return std::string(name);
                         });

}  // namespace
}  // namespace halyard
