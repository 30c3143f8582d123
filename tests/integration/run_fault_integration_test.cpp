// Whole runs over the real serial port against a halyard-sim that misbehaves
// the way a real line and target do: a lost status (retried after the page's
// address is sent again, fatal the third time), a response with a bad CRC,
// noise bytes and answers in pieces, a target that resets during the NVDS
// read-back, and the operator cancelling in the page loop.
//
// A lost status costs a real 2.5 s page time-out, so these cases are few.
#include "operation/run_messages.h"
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

constexpr std::uint32_t kEntry = 0x000010D5;  // reset address 0x100010D4
constexpr std::uint32_t kResetAddress = 0x100010D4;

class RunFaultIntegration : public SimRunTest {};

// The page-loop frames from the first ProgramData to the end of the run,
// with the ones whose answer the target dropped marked.
std::vector<std::string> pageLoopTail(const std::vector<test::WireFrame>& frames)
{
    std::vector<std::string> out;
    bool inLoop = false;
    for (const auto& f : frames) {
        inLoop = inLoop || f.code == code(IspCommand::ProgramData);
        if (inLoop)
            out.push_back(test::describe(f.code, f.payload) + (f.outcome == "dropped" ? " (dropped)" : ""));
    }
    return out;
}

// Page n (from 0) of an image as the log describes it; lost marks a page
// whose status the target dropped.
std::string pageFrame(const Bytes& image, int n, bool lost = false)
{
    const Bytes page(image.begin() + n * 256, image.begin() + (n + 1) * 256);
    return test::describe(code(IspCommand::ProgramData), page) + (lost ? " (dropped)" : "");
}

std::string addressFrame(std::uint32_t address)
{
    return test::describe(code(IspCommand::SetAddress), test::le32Bytes(address));
}

TEST_F(RunFaultIntegration, LostPageStatusIsRetriedAfterThePageAddress)
{
    startSim({"--fault", "drop@0x45#2"});
    const Bytes app = withEntry(pagePattern(768, 5), kEntry);
    useApp(app);
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();

    const std::vector<std::string> expected{
        pageFrame(app, 0),
        pageFrame(app, 1, true),
        addressFrame(0x1200),
        pageFrame(app, 1),
        pageFrame(app, 2),
        test::describe(code(IspCommand::Verify), {}),
        test::describe(code(IspCommand::Reboot), {}),
    };
    EXPECT_EQ(pageLoopTail(passFrames()), expected);

    FlashModel flash(oldFlash);
    flash.erase(0x1000, 15);
    flash.program(0x1100, app);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

TEST_F(RunFaultIntegration, PageStatusLostThreeTimesFailsTheRun)
{
    startSim({"--fault", "drop@0x45#2x3"});
    const Bytes app = withEntry(pagePattern(768, 5), kEntry);
    useApp(app);
    ASSERT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{texts::kOperationFailed});
    expectFailedPass();

    // Page 2 three times, its address sent again before each repeat; then nothing.
    const std::vector<std::string> expected{
        pageFrame(app, 0),
        pageFrame(app, 1, true),
        addressFrame(0x1200),
        pageFrame(app, 1, true),
        addressFrame(0x1200),
        pageFrame(app, 1, true),
    };
    EXPECT_EQ(pageLoopTail(passFrames()), expected);
}

TEST_F(RunFaultIntegration, ResponsesWithABadCrcAreReadAgain)
{
    // The first version answer and the second NVDS page read come back damaged.
    startSim({"--fault", "badcrc@0x36#1", "--fault", "badcrc@0x46#2"});
    const Bytes app = withEntry(pagePattern(64, 1), kEntry);
    const Bytes nvds = pagePattern(768, 2);
    useApp(app);
    useNvds(nvds);
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();
    EXPECT_EQ(observer.fields[Field::BootloaderVersion], "10203");

    ExpectedWire expected;
    expected.frame(IspCommand::ReadVersion)
        .frame(IspCommand::ReadVersion)
        .frame(IspCommand::ReadChipId)
        .frame(IspCommand::ReadFlashId)
        .word(IspCommand::SelectMemory, 1)
        .erase(0x0, 15)
        .erase(0xF000, 1)
        .application(app, kResetAddress)
        .frame(IspCommand::Verify)
        .erase(0x0, 1)
        .word(IspCommand::SelectMemory, 1)
        .word(IspCommand::SetAddress, 0x0)
        .pages(nvds)
        .word(IspCommand::SetAddress, 0x0)
        .word(IspCommand::ReadData, 256)
        .word(IspCommand::ReadData, 256)  // bad CRC
        .word(IspCommand::SetAddress, 0x100)
        .word(IspCommand::ReadData, 256)
        .word(IspCommand::ReadData, 256)
        .frame(IspCommand::Reboot);
    EXPECT_EQ(test::describe(passFrames()), expected.lines());

    FlashModel flash(oldFlash);
    flash.erase(0x0, 16);
    flash.program(0x1100, app);
    flash.erase(0x0, 1);
    flash.program(0x0, nvds);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

TEST_F(RunFaultIntegration, NoiseAndAnswersInPiecesChangeNothing)
{
    // Every answer comes after five noise bytes, in pieces of eight bytes a
    // millisecond apart.
    startSim({"--fault", "noise=5@1+", "--fault", "split=8:1@1+"});
    const Bytes app = withEntry(pagePattern(600, 7), kEntry);
    const Bytes nvds = pagePattern(1000, 8);
    useApp(app);
    useNvds(nvds);
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();

    // Not one exchange had to be repeated.
    ExpectedWire expected;
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(0x0, 15)
        .erase(0xF000, 1)
        .application(app, kResetAddress)
        .frame(IspCommand::Verify)
        .erase(0x0, 1)
        .word(IspCommand::SelectMemory, 1)
        .word(IspCommand::SetAddress, 0x0)
        .pages(nvds)
        .word(IspCommand::SetAddress, 0x0)
        .reads(1000)
        .frame(IspCommand::Reboot);
    EXPECT_EQ(test::describe(passFrames()), expected.lines());
    EXPECT_EQ(observer.statusesStartingWith("Current is reading NVDS remained 232 bytes...").size(), 1u);

    FlashModel flash(oldFlash);
    flash.erase(0x0, 16);
    flash.program(0x1100, app);
    flash.erase(0x0, 1);
    flash.program(0x0, nvds);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

TEST_F(RunFaultIntegration, NvdsReadBackThatDiffersFailsTheRun)
{
    // The target resets (its registers cleared, its flash kept) just before
    // the last bytes are read back, so they come from address 0 instead of
    // 0x400: the read-back differs in its last four bytes. The working rate
    // is the handshake rate, so the reset target still understands the host.
    baudRow = 2;  // 9600 baud with 16 MHz
    startSim();
    const Bytes nvds = pagePattern(1028, 2);
    ASSERT_NE(Bytes(nvds.begin(), nvds.begin() + 4), Bytes(nvds.end() - 4, nvds.end()));
    request.options.downloadApp = false;
    useNvds(nvds);
    observer.onStatus = [this](const std::string& text) {
        if (text != "Current is reading NVDS remained 4 bytes...")
            return;
        ASSERT_TRUE(sim.command("reset"));
        EXPECT_TRUE(waitForLogEvent([](const QJsonObject& e) {
            return e["event"].toString() == "reset" && e["cause"].toString() == "requested";
        }));
    };
    ASSERT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(observer.messageTexts(),
              (std::vector<std::string>{texts::kNvdsProgrammingFailed, texts::kOperationFailed}));
    expectFailedPass();

    ExpectedWire expected;
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(0x0, 1)
        .word(IspCommand::SelectMemory, 1)
        .word(IspCommand::SetAddress, 0x0)
        .pages(nvds)
        .word(IspCommand::SetAddress, 0x0)
        .reads(1028);
    const auto frames = passFrames();
    EXPECT_EQ(test::describe(frames), expected.lines());
    for (const auto& f : frames)
        EXPECT_EQ(f.outcome, "answered") << test::describe(f.code, f.payload);

    // The NVDS image itself was written correctly; only its read-back differed.
    FlashModel flash(oldFlash);
    flash.erase(0x0, 1);
    flash.program(0x0, nvds);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

// The simulator flips a bit of one byte as it stores a page: the frames and
// their answers are as usual, only the read-back of the proof can tell.
struct CorruptedPage {
    const char* fault;
    Readback readback;
    bool verify;
    FailureCause cause;
    std::uint32_t address;  // of the corrupted byte
};

class ProofIntegration : public SimRunTest, public testing::WithParamInterface<CorruptedPage> {};

TEST_P(ProofIntegration, AByteCorruptedAsItWasStoredFailsTheBoardWithTheAreasCause)
{
    const CorruptedPage& c = GetParam();
    startSim({"--fault", c.fault});
    const Bytes app = withEntry(pagePattern(600, 5), kEntry);  // two pages and 88 bytes at 0x1100
    const Bytes data = pagePattern(4096, 6);
    useApp(app);
    useData(data, "0x20000");
    request.options.verify = c.verify;
    readback = c.readback;
    ASSERT_EQ(run(), RunOutcome::Failed);
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->cause, c.cause);
    const std::uint8_t written = c.address >= 0x20000 ? data[c.address - 0x20000] : app[c.address - 0x1100];
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "the bytes read back differ from those written at 0x%08x: expected %02x, found %02x",
                  static_cast<unsigned>(c.address), static_cast<unsigned>(written), static_cast<unsigned>(written ^ 1));
    EXPECT_EQ(failureDetail(*report.failure), detail);
    const Bytes flash = flashDump();
    ASSERT_GT(flash.size(), c.address);
    EXPECT_EQ(flash[c.address], written ^ 1) << "the flash holds the corrupted byte";
    const auto all = frames();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const test::WireFrame& f) { return f.code == 0x4A; }))
        << "the target is not started";
}

INSTANTIATE_TEST_SUITE_P(
    Flip, ProofIntegration,
    testing::Values(
        // The fifth ProgramData is the data's second page.
        CorruptedPage{"flip=6@0x45#5", Readback::Written, true, FailureCause::Data, 0x20106},
        // The second is the application's second page, which no Verify checks.
        CorruptedPage{"flip=3@0x45#2", Readback::All, false, FailureCause::Verify, 0x1203}),
    [](const testing::TestParamInfo<CorruptedPage>& info) {
        return std::string(info.param.cause == FailureCause::Data ? "DataImage" : "ApplicationWithoutVerify");
    });

TEST_F(RunFaultIntegration, CancelInThePageLoopEndsBeforeTheNextPage)
{
    startSim();
    useApp(withEntry(pagePattern(2048, 5), kEntry));
    observer.onStatus = [this](const std::string& text) {
        if (text == "Current is programming 3 page...")
            cancel.store(true);
    };
    ASSERT_EQ(run(), RunOutcome::Cancelled);
    EXPECT_TRUE(observer.messages.empty());
    ASSERT_FALSE(observer.statuses.empty());
    EXPECT_EQ(observer.statuses.back(), "Device is not connection");
    EXPECT_EQ(observer.ended, std::vector<RunOutcome>{RunOutcome::Cancelled});
    EXPECT_EQ(counters.passCount, 0u);
    EXPECT_EQ(counters.failedPassCount, 0u);
    EXPECT_EQ(settingsSaved, 0);

    // Page 3 had already gone out; nothing followed it.
    const auto frames = passFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().code, code(IspCommand::ProgramData));
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const auto& f) { return f.code == code(IspCommand::ProgramData); }),
              3);
}

}  // namespace
}  // namespace halyard
