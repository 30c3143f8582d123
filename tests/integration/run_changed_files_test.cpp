// Image files that change after Start has checked them, over the real serial
// port against halyard-sim. Start loads the application and data images into
// memory and the run writes those bytes, whatever happens to the files since.
// The NVDS file is the exception: the run reads it again just before its
// area is written, so a file that went bad fails the run before sector 0 is
// erased, and a file that was replaced by other good contents is what gets
// written, read back and compared.
#include "operation/run_messages.h"
#include "tests/integration/run_harness.h"
#include "images/file_messages.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace halyard {
namespace {

using test::Bytes;
using test::ExpectedWire;
using test::FlashModel;
using test::firstDifference;
using test::pagePattern;
using test::SimRunTest;
using test::withEntry;

constexpr std::uint32_t kEntry = 0x000010D5;  // reset address 0x100010D4
constexpr std::uint32_t kResetAddress = 0x100010D4;
constexpr std::uint32_t kDataAddress = 0x20000;

class ChangedFilesIntegration : public SimRunTest {
protected:
    // Changes a file once, when the run first shows the status text.
    void changeAtStatus(const std::string& text, std::function<void()> change)
    {
        observer.onStatus = [text, change = std::move(change), done = false](const std::string& s) mutable {
            if (!done && s == text) {
                done = true;
                change();
            }
        };
    }

    void append(const std::string& path, const Bytes& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good()) << path;
    }

    void expectFailedWith(const char* loaderMessage)
    {
        ASSERT_EQ(observer.messages.size(), 2u) << testing::PrintToString(observer.messageTexts());
        EXPECT_EQ(observer.messages[0].text, loaderMessage);
        EXPECT_EQ(observer.messages[0].icon, MessageIcon::Error);
        EXPECT_EQ(observer.messages[1].text, texts::kOperationFailed);
        expectFailedPass();
    }
};

// --- NVDS file that goes bad ---------------------------------------------------

enum class Spoil { CutToSix, Emptied, GrownPastItsBuffer, Deleted, ReplacedByAFolder };

struct SpoiledNvdsCase {
    const char* name;
    Spoil spoil;
    const char* message;
};

void PrintTo(const SpoiledNvdsCase& c, std::ostream* os)
{
    *os << c.name;
}

class NvdsSpoiledAfterStart : public ChangedFilesIntegration, public testing::WithParamInterface<SpoiledNvdsCase> {
protected:
    void spoil(const std::string& path, Spoil how)
    {
        std::error_code error;
        switch (how) {
        case Spoil::CutToSix:
            std::filesystem::resize_file(path, 6, error);
            break;
        case Spoil::Emptied:
            std::filesystem::resize_file(path, 0, error);
            break;
        case Spoil::GrownPastItsBuffer:
            append(path, pagePattern(kNvdsImageCapacity, 0x44));
            break;
        case Spoil::Deleted:
            std::filesystem::remove(path, error);
            break;
        case Spoil::ReplacedByAFolder:
            std::filesystem::remove(path, error);
            if (!error)
                std::filesystem::create_directory(path, error);
            break;
        }
        ASSERT_FALSE(error) << error.message();
    }
};

// Only the NVDS image goes to the target: nothing is erased before the NVDS
// step, so a file that no longer loads leaves the whole flash as it was.
TEST_P(NvdsSpoiledAfterStart, FailsWithTheLoadersMessageBeforeSectorZeroIsErased)
{
    const SpoiledNvdsCase& c = GetParam();
    startSim();
    useNvds(pagePattern(512, 0x31));
    request.options.downloadApp = false;

    ASSERT_EQ(run([&] { spoil(request.nvdsPath, c.spoil); }), RunOutcome::Failed);
    expectFailedWith(c.message);
    EXPECT_TRUE(observer.statusesStartingWith("Current is programming NVDS").empty());

    ExpectedWire expected;
    expected.identify().word(IspCommand::SelectMemory, 1);
    EXPECT_EQ(test::describe(passFrames()), expected.lines());
    EXPECT_EQ(firstDifference(oldFlash, flashDump()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, NvdsSpoiledAfterStart,
    testing::Values(SpoiledNvdsCase{"CutToSix", Spoil::CutToSix, texts::kNvdsSizeNotMultipleOf4},
                    SpoiledNvdsCase{"Emptied", Spoil::Emptied, texts::kNvdsSizeTooSmall},
                    SpoiledNvdsCase{"GrownPastItsBuffer", Spoil::GrownPastItsBuffer, texts::kNvdsSizeOutOfRange},
                    SpoiledNvdsCase{"Deleted", Spoil::Deleted, texts::kOpenNvdsFileFailed},
                    SpoiledNvdsCase{"ReplacedByAFolder", Spoil::ReplacedByAFolder, texts::kOpenNvdsFileFailed}),
    [](const testing::TestParamInfo<SpoiledNvdsCase>& info) { return std::string(info.param.name); });

// With the application, the erase plan for an NVDS run starts at sector 0, so
// the old NVDS area is blank before the file is read again. The file going
// bad while the application pages go out still stops the run before anything
// is written there: the application stays programmed, the area stays blank.
TEST_F(ChangedFilesIntegration, NvdsCutWhileTheApplicationIsWrittenStopsBeforeItsArea)
{
    startSim();
    const Bytes app = withEntry(pagePattern(1000, 0x12), kEntry);
    useApp(app);
    useNvds(pagePattern(512, 0x31));
    changeAtStatus("Current is programming 2 page...",
                   [this] { std::filesystem::resize_file(request.nvdsPath, 6); });

    ASSERT_EQ(run(), RunOutcome::Failed);
    expectFailedWith(texts::kNvdsSizeNotMultipleOf4);

    ExpectedWire expected;
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(0x0, 15)
        .erase(0xF000, 1)
        .application(app, kResetAddress)
        .frame(IspCommand::Verify);
    EXPECT_EQ(test::describe(passFrames()), expected.lines());

    FlashModel flash(oldFlash);
    flash.erase(0x0, 16);
    flash.program(0x1100, app);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

// --- NVDS file replaced by other good contents ---------------------------------

// The run writes the file as it is at the NVDS step (here longer than at
// Start) and compares the read-back with exactly those bytes: a further change
// while it reads back does not count, and the flash holds what was written.
TEST_F(ChangedFilesIntegration, NvdsReplacedAfterStartIsWrittenAndComparedAsReadAtItsStep)
{
    startSim();
    useNvds(pagePattern(512, 0x31));
    request.options.downloadApp = false;
    const Bytes replacement = pagePattern(1024, 0x77);
    changeAtStatus("Current is reading NVDS 1 page...",
                   [this] { writeFile("config.nvds", pagePattern(1024, 0x99)); });

    ASSERT_EQ(run([&] { writeFile("config.nvds", replacement); }), RunOutcome::Succeeded);
    expectSucceeded();

    ExpectedWire expected;
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(0x0, 1)
        .word(IspCommand::SelectMemory, 1)
        .word(IspCommand::SetAddress, 0x0)
        .pages(replacement)
        .word(IspCommand::SetAddress, 0x0)
        .reads(1024)
        .frame(IspCommand::Reboot);
    EXPECT_EQ(test::describe(passFrames()), expected.lines());

    FlashModel flash(oldFlash);
    flash.erase(0x0, 1);
    flash.program(0x0, replacement);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

// --- Application and data files ----------------------------------------------

enum class Change { Truncated, Grown, Deleted, Rewritten };

struct ChangeCase {
    const char* name;
    Change change;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImagesChangedAfterStart : public ChangedFilesIntegration, public testing::WithParamInterface<ChangeCase> {
protected:
    void changeFile(const std::string& path, Change how, std::uint8_t seed)
    {
        std::error_code error;
        switch (how) {
        case Change::Truncated:
            std::filesystem::resize_file(path, 100, error);
            break;
        case Change::Grown:
            append(path, pagePattern(70000, seed));
            break;
        case Change::Deleted:
            std::filesystem::remove(path, error);
            break;
        case Change::Rewritten: {
            const auto size = std::filesystem::file_size(path, error);
            if (!error)
                writeFile(std::filesystem::path(path).filename().string(), pagePattern(size, seed));
            break;
        }
        }
        ASSERT_FALSE(error) << error.message();
    }
};

// The application and the data image go out as Start checked them: the
// image length and CRC the target is told, every page, and the flash.
TEST_P(ImagesChangedAfterStart, TheRunWritesTheBytesCheckedAtStart)
{
    const ChangeCase& c = GetParam();
    startSim();
    const Bytes app = withEntry(pagePattern(1000, 0x12), kEntry);
    const Bytes data = pagePattern(6000, 0x34);
    useApp(app);
    useData(data, "0x20000");

    ASSERT_EQ(run([&] {
                  changeFile(request.appPath, c.change, 0xA1);
                  changeFile(request.dataPath, c.change, 0xB2);
              }),
              RunOutcome::Succeeded);
    expectSucceeded();

    ExpectedWire expected;
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(0x1000, 15)
        .application(app, kResetAddress)
        .frame(IspCommand::Verify)
        // Data sectors one by one, addresses with bytes 0 and 2 exchanged (chip 0x2C00).
        .erase(0x00002, 1)
        .erase(0x01002, 1)
        .word(IspCommand::SelectMemory, 1)
        .word(IspCommand::SetAddress, kDataAddress)
        .pages(data)
        .frame(IspCommand::Reboot);
    EXPECT_EQ(test::describe(passFrames()), expected.lines());

    FlashModel flash(oldFlash);
    flash.erase(0x1000, 15);
    flash.program(0x1100, app);
    flash.erase(kDataAddress, 2);
    flash.program(kDataAddress, data);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

INSTANTIATE_TEST_SUITE_P(Files, ImagesChangedAfterStart,
                         testing::Values(ChangeCase{"Truncated", Change::Truncated}, ChangeCase{"Grown", Change::Grown},
                                         ChangeCase{"Deleted", Change::Deleted},
                                         ChangeCase{"Rewritten", Change::Rewritten}),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard
