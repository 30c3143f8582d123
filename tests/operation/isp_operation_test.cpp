// Whole runs against the simulated target: texts in their order, the frames
// on the wire where order matters, retries, failures, cancel, and the
// target's flash afterwards.
#include "protocol/messages.h"
#include "tests/operation/run_fixture.h"

namespace halyard {
namespace {

using test::Bytes;
using test::pagePattern;
using test::RunFixture;

class OperationTest : public RunFixture {};

// Searching backwards from position 0 can match nowhere but at the start, so the rest of a long
// status is not scanned. The order of the texts stays, and an empty prefix keeps them all.
std::vector<std::string> only(const std::vector<std::string>& v, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& s : v)
        if (s.rfind(prefix, 0) == 0)
            out.push_back(s);
    return out;
}

// 600 bytes are two pages of 256 and a remainder of 88, which gives the two page statuses and the
// "remained 88 bytes" one.
TEST_F(OperationTest, ApplicationRunWritesPagesAndRemainderAndSucceeds)
{
    const Bytes app = pagePattern(600, 3);
    setApp(app);
    EXPECT_EQ(run(), RunOutcome::Succeeded);

    EXPECT_EQ(flashAt(0x1100, app.size()), app);
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{"Operation Successful!\n"});
    const std::vector<std::string> expected{"Current is erasing...",
                                            "Current is writing flash commands...",
                                            "Current is programming 1 page...",
                                            "Current is programming 2 page...",
                                            "Current is programming remained 88 bytes...",
                                            "Current is verifying..."};
    // One more than the expected six, so that begin() + 6 below is valid and the closing status is
    // a separate entry.
    ASSERT_GE(observer.statuses.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(observer.statuses.begin(), observer.statuses.begin() + 6), expected);
    // The elapsed time at the end of this text varies, so the comparison stops at the fixed
    // prefix.
    EXPECT_EQ(observer.statuses.back().rfind("This operation has finished successfully, Total elapsed time is ", 0), 0u);
    EXPECT_EQ(counters.passCount, 1u);
    EXPECT_EQ(counters.failedPassCount, 0u);
    EXPECT_EQ(observer.fields[Field::PassCount], "1");
    EXPECT_EQ(observer.fields[Field::FailedCount], "0");
    EXPECT_EQ(observer.saves, 1);
    EXPECT_EQ(observer.connectedCalls, 1);
    EXPECT_EQ(observer.ended, std::vector<RunOutcome>{RunOutcome::Succeeded});
    EXPECT_FALSE(link.isOpen());
}

// The payload checks use fixed indexes into the frame list, so the list of codes is compared
// first. A frame added to or taken out of the sequence shifts the indexes after it, and they must
// be moved along. 512 bytes keep the page part short: two full pages and no remainder.
TEST_F(OperationTest, FramesOfAPlainFlashRunInOrder)
{
    const Bytes app = pagePattern(512, 9);
    setApp(app);
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    std::vector<std::uint8_t> codes;
    for (const auto& [c, p] : frames())
        codes.push_back(c);
    // Baud switch twice, identification, SelectMemory, erase, set-up, two
    // pages, verify, reboot.
    const std::vector<std::uint8_t> expected{0x34, 0x34, 0x36, 0x37, 0x38, 0x39, 0x3B, 0x42, 0x4B, 0x35, 0x3A,
                                             0x4C, 0x4D, 0x3C, 0x3E, 0x40, 0x3B, 0x45, 0x45, 0x47, 0x4A};
    EXPECT_EQ(codes, expected);
    const auto f = frames();
    // Numbers in these payloads go least significant byte first: 00 12 7A 00 is 0x007A1200, which
    // is 8000000, and 00 02 00 00 is 0x200, which is 512.
    EXPECT_EQ(f[5].second, (Bytes{1, 0, 0, 0}));                         // flash selected
    EXPECT_EQ(f[6].second, (Bytes{0x00, 0x10, 0x00, 0x00}));      // erase at 0x1000
    EXPECT_EQ(f[7].second, (Bytes{0x0F, 0x00, 0x00, 0x00}));      // 15 sectors
    // The value differs from run to run, so just its range is checked, put together from the two
    // low bytes.
    EXPECT_LE(f[8].second[0] | (f[8].second[1] << 8), 32767);     // random word
    EXPECT_EQ(f[9].second, (Bytes{0x00, 0x12, 0x7A, 0x00}));      // 8 MHz flash clock
    EXPECT_EQ(f[11].second, (Bytes{0x00, 0x00, 0x00, 0x10}));     // RAM address
    EXPECT_EQ(f[13].second, (Bytes{0x00, 0x02, 0x00, 0x00}));     // length 512
    EXPECT_EQ(f[15].second, (Bytes{0x00, 0x11, 0x00, 0x00}));     // image at 0x1100
    EXPECT_EQ(f[16].second, (Bytes{0x00, 0x11, 0x00, 0x00}));     // pages from 0x1100
    EXPECT_EQ(only(observer.statuses, "Current is programming remained").size(), 0u);
}

// Compared with a flash run, the frames have no erase and no flash set-up, and the last one is
// 0x49 instead of 0x4A. The 300 bytes go out as two 0x45 frames, one of 256 bytes and one of 44.
TEST_F(OperationTest, SramRunIgnoresAFlashIdFailureAndEndsWithRunApp)
{
    // A flash id of 0 counts as a failed read.
    sim::SimConfig c;
    c.flashId = 0;
    // The configuration goes in through the constructor, so the fixture's target is ended and
    // built again in the same storage. The order matters: the old object must be destroyed before
    // the new one takes its place, and the fixture later destroys the new one as usual.
    target.~SimTarget();
    new (&target) sim::SimTarget(c, clock);
    const Bytes app = pagePattern(300, 1);
    setApp(app);
    inputs.options.appLocation = AppLocation::Sram;
    EXPECT_EQ(run(), RunOutcome::Succeeded);
    std::vector<std::uint8_t> codes;
    for (const auto& [code, p] : frames())
        codes.push_back(code);
    const std::vector<std::uint8_t> expected{0x34, 0x34, 0x36, 0x37, 0x38, 0x39, 0x3B, 0x45, 0x45, 0x49};
    EXPECT_EQ(codes, expected);
    // A first byte of 0 selects SRAM where a flash run sends 1, and the load address that follows
    // is 0 as well.
    EXPECT_EQ(frames()[5].second, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(frames()[6].second, (Bytes{0, 0, 0, 0}));
    auto sram = target.sram();
    EXPECT_EQ(Bytes(sram.begin(), sram.begin() + 300), app);
    EXPECT_EQ(observer.fields[Field::FlashId], "0");
}

// All ones counts as a failed read just as 0 does. An SRAM run carries on after it, while a flash
// run stops with its own message followed by the general one.
TEST_F(OperationTest, FlashIdFailureEndsAFlashRun)
{
    sim::SimConfig c;
    c.flashId = 0xFFFFFFFF;
    target.~SimTarget();
    new (&target) sim::SimTarget(c, clock);
    setApp(pagePattern(64, 1));
    EXPECT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(observer.messageTexts(),
              (std::vector<std::string>{"Reading Flash ID Is Failed!", "Operation Failed!\n"}));
    EXPECT_EQ(observer.statuses.back(), "This operation has finished,but failed");
    // passCount counts finished runs whatever their result, so a failed run raises both counters.
    // Cancelled runs and those that never connected leave it alone.
    EXPECT_EQ(counters.passCount, 1u);
    EXPECT_EQ(counters.failedPassCount, 1u);
    EXPECT_EQ(observer.saves, 0);
}

// The rule drops the answer to the second 0x45 frame. Pages normally follow each other without an
// address frame, so the sender must set the address again before it repeats one: page 2 starts at
// 0x1100 + 0x100 = 0x1200.
TEST_F(OperationTest, DroppedPageStatusIsRetriedAfterSettingThePageAddress)
{
    setApp(pagePattern(768, 5));
    target.setFaultPlan({false, 0, {*sim::parseFaultRule("drop@0x45#2")}});
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    const auto f = frames();
    // ... 0x3B(0x1100) 0x45 0x45(dropped) 0x3B(0x1200) 0x45 0x45 ...
    std::size_t firstPage = 0;
    // This ends without a bound check because the run has succeeded with three pages, so a 0x45
    // frame is in the list.
    while (f[firstPage].first != 0x45)
        ++firstPage;
    EXPECT_EQ(f[firstPage + 1].first, 0x45);
    EXPECT_EQ(f[firstPage + 2].first, 0x3B);
    EXPECT_EQ(f[firstPage + 2].second, (Bytes{0x00, 0x12, 0x00, 0x00}));
    // The repeated frame must carry the same page, not the one after it.
    EXPECT_EQ(f[firstPage + 3].second, f[firstPage + 1].second);
    EXPECT_EQ(flashAt(0x1100, 768), pagePattern(768, 5));
}

// "#2x3" starts at the second 0x45 frame and covers three in a row, so all three tries of page 2
// are lost. With one drop fewer the third try would get its answer.
TEST_F(OperationTest, PageFailingThreeTimesFailsTheRun)
{
    setApp(pagePattern(768, 5));
    target.setFaultPlan({false, 0, {*sim::parseFaultRule("drop@0x45#2x3")}});
    EXPECT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(payloadsOf(0x45).size(), 4u);  // page 1, then page 2 three times
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{"Operation Failed!\n"});
    EXPECT_EQ(counters.failedPassCount, 1u);
}

// 2000 bytes need seven full pages and a remainder of 208, so the target goes silent at the third
// page with plenty still to send.
TEST_F(OperationTest, TargetFallingSilentFailsTheRun)
{
    setApp(pagePattern(2000, 5));
    target.setFaultPlan({false, 0, {*sim::parseFaultRule("stop@0x45#3")}});
    EXPECT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{"Operation Failed!\n"});
}

// The cancel flag is raised from the status text of page 3. That page still goes out, the flag is
// seen before page 4, and five of the eight pages are never sent.
TEST_F(OperationTest, CancelInThePageLoopEndsSilentlyBeforeTheNextPage)
{
    setApp(pagePattern(2048, 5));
    observer.onStatus = [this](const std::string& s) {
        if (s == "Current is programming 3 page...")
            cancel.store(true);
    };
    EXPECT_EQ(run(), RunOutcome::Cancelled);
    EXPECT_EQ(payloadsOf(0x45).size(), 3u);
    EXPECT_TRUE(observer.messages.empty());
    EXPECT_EQ(observer.statuses.back(), "Device is not connection");
    // A cancelled run is neither a pass nor a failure, so it is not counted and shows no message
    // box.
    EXPECT_EQ(counters.passCount, 0u);
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(observer.ended, std::vector<RunOutcome>{RunOutcome::Cancelled});
}

// A run that never got a connection has an outcome of its own, NotConnected. It shows the time-out
// text without "Operation Failed!" and leaves the counter as it was.
TEST_F(OperationTest, HandshakeTimeOutEndsWithoutCounting)
{
    target.setFaultPlan({true, 0, {}});
    setApp(pagePattern(64, 1));
    EXPECT_EQ(run(), RunOutcome::NotConnected);
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{texts::kConnectionTimedOut});
    EXPECT_EQ(observer.statuses.back(), "Device is not connection");
    EXPECT_EQ(counters.passCount, 0u);
    EXPECT_EQ(observer.connectedCalls, 0);
}

TEST_F(OperationTest, FlashClockOutOfRangeFailsTheRun)
{
    setApp(pagePattern(64, 1));
    inputs.flashClockText = "16000000";  // too fast for a 16 MHz crystal
    EXPECT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(observer.messageTexts(),
              (std::vector<std::string>{"Set flash clock is error!", "Operation Failed!\n"}));
    // The value is refused before it reaches the wire: no 0x35 frame goes out.
    EXPECT_TRUE(payloadsOf(0x35).empty());
}

// The run leaves four pieces in the flash: the marker at 0x1000, the loader at 0x1100, the header
// at 0x2000 and the application at appAddress. Each is read back from its own address.
TEST_F(OperationTest, OtaRunWritesHeaderMarkerLoaderAndApplication)
{
    const Bytes app = pagePattern(0x2338, 4);  // padded to 0x2340
    setApp(app, true);
    inputs.options.ota = true;
    inputs.options.appAddress = 0x4000;
    Bytes loader = pagePattern(700, 8);
    useOtaLoader(loader);
    ASSERT_EQ(run(), RunOutcome::Succeeded) << (observer.messages.empty() ? "" : observer.messages[0].text);

    const auto header = otaHeader(images->app);
    // Bytes 8 and 9 hold the low half of the padded length, low byte first: 0x2340 gives 0x40,
    // 0x23. The unpadded 0x2338 would give 0x38 here.
    EXPECT_EQ(header[8], 0x40);
    EXPECT_EQ(header[9], 0x23);
    EXPECT_EQ(flashAt(0x2000, 16), Bytes(header.begin(), header.end()));
    EXPECT_EQ(flashAt(0x1000, 12), Bytes(kOtaMarker.begin(), kOtaMarker.end()));
    EXPECT_EQ(flashAt(0x1100, loader.size()), loader);
    // Compared with the image and not with app, because the flash also holds the eight bytes of
    // padding.
    EXPECT_EQ(flashAt(0x4000, 0x2340), Bytes(images->app.bytes.begin(), images->app.bytes.begin() + 0x2340));
    // Erase (0x1000, 3 + 3 sectors), then the header's image registers.
    const auto erases = payloadsOf(0x42);
    ASSERT_FALSE(erases.empty());
    // Sectors are 0x1000 bytes. From 0x1000 up to the application at 0x4000 there are three, and
    // the application's 0x2340 bytes reach into three more.
    EXPECT_EQ(erases[0], (Bytes{0x06, 0, 0, 0}));
    // The loader's reset address is its word at offset 4 with bit 0 cleared.
    const auto resets = payloadsOf(0x4D);
    ASSERT_EQ(resets.size(), 2u);
    const std::uint32_t loaderReset = readLe32(&loader[4]) & ~1u;
    // The first 0x4D frame belongs to the header's image registers, the second to the loader.
    EXPECT_EQ(readLe32(resets[1].data()), loaderReset);
    // Verify: the header (verify on), the application, the loader.
    EXPECT_EQ(payloadsOf(0x47).size(), 3u);
}

// The verify option governs the header and the application. The loader is verified regardless, so
// one 0x47 frame is left of the three.
TEST_F(OperationTest, OtaWithoutVerifyStillVerifiesTheLoader)
{
    setApp(pagePattern(100, 4), true);
    inputs.options.ota = true;
    inputs.options.appAddress = 0x4000;
    inputs.options.verify = false;
    useOtaLoader(pagePattern(64, 2));
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    EXPECT_EQ(payloadsOf(0x47).size(), 1u);
}

// The step that finds the loader missing reports first, then the run adds its general failure
// text. The order of the two messages is part of what is checked.
TEST_F(OperationTest, OtaLoaderThatCouldNotBeLoadedFailsTheRun)
{
    // Missing, not a regular file or too long: Start leaves it not loaded.
    setApp(pagePattern(100, 4), true);
    inputs.options.ota = true;
    inputs.options.appAddress = 0x4000;
    images->otaLoader = OtaLoaderImage{};
    EXPECT_EQ(run(), RunOutcome::Failed);
    ASSERT_EQ(observer.messages.size(), 2u);
    EXPECT_EQ(observer.messages[0].text, "Open application file failed !");
    EXPECT_EQ(observer.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(observer.messages[1].text, "Operation Failed!\n");
}

// The sizes are chosen for their page counts: the 4096 bytes of NVDS are 16 pages without a
// remainder, and the 4100 bytes of data are 16 pages and 4 bytes, so 17 statuses.
TEST_F(OperationTest, DataAndNvdsWithReadBackAndLock)
{
    const Bytes app = pagePattern(1000, 1);
    const Bytes nvds = pagePattern(4096, 2);
    const Bytes data = pagePattern(4100, 3);
    setApp(app);
    setNvds(nvds);
    setData(data, 0x20000);
    inputs.options.flashLock = true;
    ASSERT_EQ(run(), RunOutcome::Succeeded) << (observer.messages.empty() ? "" : observer.messages[0].text);
    EXPECT_EQ(flashAt(0x1100, app.size()), app);
    EXPECT_EQ(flashAt(0x0, nvds.size()), nvds);
    EXPECT_EQ(flashAt(0x20000, data.size()), data);
    EXPECT_EQ(only(observer.statuses, "Current is programming Data").size(), 17u);
    EXPECT_EQ(only(observer.statuses, "Current is programming Data remained 4 bytes...").size(), 1u);
    EXPECT_EQ(only(observer.statuses, "Current is programming NVDS").size(), 16u);
    EXPECT_EQ(only(observer.statuses, "Current is reading NVDS").size(), 16u);
    EXPECT_EQ(only(observer.statuses, "Current is protecting the flash...").size(), 1u);
    EXPECT_EQ(payloadsOf(0x48).size(), 1u);
    // Data sectors erased one by one, address bytes 0 and 2 exchanged (chip 0x2C00).
    const auto addresses = payloadsOf(0x3B);
    int dataErases = 0;
    // 4100 bytes touch the sectors at 0x20000 and 0x21000. The second is 00 10 02 00 on the wire
    // and becomes 02 10 00 00 once exchanged. The address for programming is sent unexchanged as
    // 00 00 02 00, so it is not counted here.
    for (const auto& a : addresses)
        dataErases += a == Bytes{0x02, 0x00, 0x00, 0x00} || a == Bytes{0x02, 0x10, 0x00, 0x00};
    EXPECT_EQ(dataErases, 2);
    for (const auto& r : payloadsOf(0x46))
        EXPECT_EQ(r, (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(observer.fields.count(Field::NvdsReadTime));
    EXPECT_TRUE(observer.fields.count(Field::EraseTime));
}

// The first run puts known contents into the NVDS area. The second has a different pattern to
// write but its reload fails, so an erase or a write would show as a change from the old bytes.
TEST_F(OperationTest, NvdsThatFailsToReloadNeverErasesItsArea)
{
    const Bytes old = pagePattern(4096, 7);
    setNvds(old);
    inputs.options.downloadApp = false;
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    ASSERT_EQ(flashAt(0, 4096), old);

    nvdsReloadResult = false;
    setNvds(pagePattern(4096, 9));
    // Counted before the second run, so that erase frames of the first one do not matter.
    const std::size_t before = payloadsOf(0x42).size();
    EXPECT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(payloadsOf(0x42).size(), before);
    EXPECT_EQ(flashAt(0, 4096), old);
}

// Unlike the application's page loop, the data step reports its own failure when it is cancelled.
// The run still ends as Cancelled, without "Operation Failed!" and without being counted.
TEST_F(OperationTest, CancelDuringTheDataImageFailsItsStepThenEndsAsCancelled)
{
    setApp(pagePattern(256, 1));
    setData(pagePattern(8192, 3), 0x20000);
    observer.onStatus = [this](const std::string& s) {
        if (s == "Current is programming Data 2 page...")
            cancel.store(true);
    };
    EXPECT_EQ(run(), RunOutcome::Cancelled);
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{"Download Data File Is Failed!"});
    EXPECT_EQ(observer.statuses.back(), "Device is not connection");
    EXPECT_EQ(counters.passCount, 0u);
}

// 4096 bytes are one sector, so the first new 0x3B frame is its erase and the second sets the
// address for programming. 0x20000 is 00 00 02 00 in plain order. Chip 0x2C00 gets the erase as 02
// 00 00 00, and programming uses the plain order on both chips.
TEST_F(OperationTest, ChipIdDecidesTheDataEraseEncoding)
{
    for (std::uint32_t chip : {0x2C01u, 0x2C00u}) {
        SCOPED_TRACE(chip);
        sim::SimConfig c;
        c.chipId = chip;
        target.~SimTarget();
        new (&target) sim::SimTarget(c, clock);
        // Taken after the target is rebuilt and before the run, so the indexes below point at this
        // run's frames whatever the list already holds.
        const std::size_t before = payloadsOf(0x3B).size();
        inputs.options.downloadApp = false;
        setData(pagePattern(4096, 3), 0x20000);
        ASSERT_EQ(run(), RunOutcome::Succeeded);
        const auto addrs = payloadsOf(0x3B);
        const Bytes erase = addrs[before];
        const Bytes program = addrs[before + 1];
        EXPECT_EQ(erase, chip == 0x2C01 ? (Bytes{0x00, 0x00, 0x02, 0x00}) : (Bytes{0x02, 0x00, 0x00, 0x00}));
        EXPECT_EQ(program, (Bytes{0x00, 0x00, 0x02, 0x00}));
        EXPECT_EQ(flashAt(0x20000, 4096), pagePattern(4096, 3));
    }
}

}  // namespace
}  // namespace halyard

namespace halyard::test {

// Each image kind is the first to touch the flash in some run: the hook
// before the first write must come before any of them.
enum class FirstImage { Application, Data, Nvds };

class BeforeFirstWriteTest : public RunFixture, public testing::WithParamInterface<FirstImage> {
protected:
    void SetUp() override
    {
        switch (GetParam()) {
        case FirstImage::Application:
            setApp(pagePattern(1000, 1));
            break;
        case FirstImage::Data:
            // Downloading the application is on unless switched off. Left on, it would be another
            // image in the run, and this one would not be the sole candidate for the first write.
            inputs.options.downloadApp = false;
            setData(pagePattern(300, 3), 0x20000);
            break;
        case FirstImage::Nvds:
            inputs.options.downloadApp = false;
            setNvds(pagePattern(300, 2));
            break;
        }
    }
};

// The same board is run twice. The first run's hook returns false and must leave no trace in the
// flash; the second returns true and must let the run succeed, with one call again.
TEST_P(BeforeFirstWriteTest, ComesOnceAfterIdentificationAndARefusalLeavesTheFlashUntouched)
{
    // The range reaches past 0x20000, so it covers the place of each of the three images,
    // including the data sector.
    const Bytes before = flashAt(0, 0x21000);
    int calls = 0;
    std::size_t framesAtCall = 0;
    inputs.beforeFirstWrite = [&] {
        ++calls;
        framesAtCall = frames().size();
        return false;
    };
    EXPECT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(calls, 1);
    // Version, chip id, flash id and the memory choice went out before it;
    // nothing after the refusal.
    EXPECT_EQ(framesAtCall, frames().size());
    for (const auto& [code, payload] : frames())
        EXPECT_TRUE(code == 0x34 || code == 0x36 || code == 0x37 || code == 0x38 || code == 0x39)
            << "frame 0x" << std::hex << int(code);
    EXPECT_EQ(flashAt(0, 0x21000), before);
    EXPECT_EQ(observer.messageTexts().back(), "Operation Failed!\n");

    calls = 0;
    // Counts the call and agrees in one expression: the incremented value is above 0.
    inputs.beforeFirstWrite = [&] { return ++calls > 0; };
    EXPECT_EQ(run(), RunOutcome::Succeeded);
    EXPECT_EQ(calls, 1);
}

// The name becomes part of the test's name, where googletest accepts letters, digits and
// underscores. Nvds leaves the switch for the last return, so each path returns a value.
std::string firstImageName(const testing::TestParamInfo<FirstImage>& info)
{
    switch (info.param) {
    case FirstImage::Application:
        return "Application";
    case FirstImage::Data:
        return "Data";
    case FirstImage::Nvds:
        break;
    }
    return "Nvds";
}

INSTANTIATE_TEST_SUITE_P(EveryFirstImage, BeforeFirstWriteTest,
                         testing::Values(FirstImage::Application, FirstImage::Data, FirstImage::Nvds),
                         firstImageName);

}  // namespace halyard::test

namespace halyard::test {

class BeforeEraseTest : public RunFixture {};

// The hook reads 0x120 bytes from 0xF0, so up to 0x210. Split at page ends that is 16, 256 and 16
// bytes: three 0x46 frames, which with the selection and the address make the five counted below.
TEST_F(BeforeEraseTest, ReadsTheFlashPageByPageAfterIdentificationAndARefusalLeavesItUntouched)
{
    setNvds(pagePattern(512, 4));
    inputs.options.downloadApp = false;  // the NVDS alone, unverified: nothing selects the memory before the hook
    inputs.options.verify = false;
    Bytes held = pagePattern(0x400, 7);
    // Written straight into the simulated memory, without frames, as contents the board held
    // before the run.
    ASSERT_TRUE(target.memory().loadFlash(0, held));
    const Bytes before = flashAt(0, 0x21000);

    int calls = 0;
    Bytes read(0x120);
    bool readOk = false;
    std::size_t framesBefore = 0;
    std::size_t framesAfter = 0;
    // The reader works while the hook runs and sends its frames on the same link, so the counts
    // taken on both sides of the call enclose exactly its traffic.
    inputs.beforeErase = [&](const FlashReader& reader) {
        ++calls;
        framesBefore = frames().size();
        // From within the first page across two page boundaries.
        readOk = reader(0xF0, static_cast<std::uint32_t>(read.size()), read.data());
        framesAfter = frames().size();
        return FirstWriteVerdict{FailureCause::Rework, "the board holds 0x010203040506 in its field bdaddr"};
    };
    int firstWrites = 0;
    // This hook would agree, so a count of 0 shows that beforeErase is asked first and that its
    // refusal ends the run before this one.
    inputs.beforeFirstWrite = [&] { return ++firstWrites, true; };
    EXPECT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(firstWrites, 0) << "a refused board goes no further";
    EXPECT_TRUE(readOk);
    EXPECT_EQ(read, Bytes(held.begin() + 0xF0, held.begin() + 0xF0 + 0x120));

    const auto f = frames();
    // The reader selects the flash, sets the address once and reads up to
    // each page's end.
    ASSERT_EQ(framesAfter - framesBefore, 5u);
    EXPECT_EQ(f[framesBefore].first, 0x39);
    EXPECT_EQ(f[framesBefore].second, (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(f[framesBefore + 1].first, 0x3B);
    EXPECT_EQ(f[framesBefore + 1].second, (Bytes{0xF0, 0, 0, 0}));
    for (std::size_t i = framesBefore + 2; i < framesAfter; ++i)
        EXPECT_EQ(f[i].first, 0x46);
    EXPECT_EQ(framesAfter, f.size()) << "nothing after the refusal";
    // No 0x39 may appear here: the memory selection seen later must come from the reader itself.
    for (std::size_t i = 0; i < framesBefore; ++i)
        EXPECT_TRUE(f[i].first == 0x34 || (f[i].first >= 0x36 && f[i].first <= 0x38)) << i;
    EXPECT_EQ(flashAt(0, 0x21000), before);

    // An assertion that stops the test, because the lines below dereference the failure.
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->cause, FailureCause::Rework);
    EXPECT_EQ(report.failure->exchange.seen, LastSeen::Refused);
    // The hook's cause and text arrive in the report unchanged, and Refused marks that the stop
    // came from the verdict.
    EXPECT_EQ(report.failure->exchange.note, "the board holds 0x010203040506 in its field bdaddr");
    EXPECT_EQ(observer.messageTexts().back(), "Operation Failed!\n");
}

// A default FirstWriteVerdict means go on. The run has already selected SRAM when the hook reads
// the flash, so the selection must be put back or the application would go to the wrong memory.
TEST_F(BeforeEraseTest, AGoVerdictRunsOnAndAnSramRunGetsItsMemoryBack)
{
    setApp(pagePattern(600, 3));
    inputs.options.appLocation = AppLocation::Sram;
    const Bytes held = pagePattern(256, 5);
    ASSERT_TRUE(target.memory().loadFlash(0, held));
    Bytes read(16);
    std::vector<std::uint8_t> selections;  // the SelectMemory payloads' first byte, in order
    inputs.beforeErase = [&](const FlashReader& reader) {
        EXPECT_TRUE(reader(0, 16, read.data()));
        EXPECT_TRUE(reader(0x10, 0, read.data())) << "nothing to read reads nothing";
        return FirstWriteVerdict{};
    };
    EXPECT_EQ(run(), RunOutcome::Succeeded);
    EXPECT_EQ(read, Bytes(held.begin(), held.begin() + 16));
    for (const Bytes& payload : payloadsOf(0x39))
        selections.push_back(payload.at(0));
    // Two calls of the reader but a single 1: the flash is selected once for the hook, not once
    // for each call.
    EXPECT_EQ(selections, (std::vector<std::uint8_t>{0, 1, 0})) << "SRAM, the flash for the reader, SRAM again";
    EXPECT_EQ(flashAt(0, 16), read) << "the flash was only read";
}

// The rule loses the first 0x46 frame's answer and the two after it, which uses up the reader's
// tries. The reader then returns false, and it is the hook that turns this into a verdict.
TEST_F(BeforeEraseTest, AFailedReadIsToldToTheHook)
{
    setNvds(pagePattern(300, 2));
    sim::FaultPlan faults;
    faults.rules.push_back(*sim::parseFaultRule("drop@0x46#1x3"));
    target.setFaultPlan(faults);
    // Starts as true so that a hook that is not called fails the check below.
    bool readOk = true;
    inputs.beforeErase = [&](const FlashReader& reader) {
        Bytes read(8);
        readOk = reader(0x20, 8, read.data());
        return readOk ? FirstWriteVerdict{} : FirstWriteVerdict{FailureCause::Identify, "reading the field failed"};
    };
    EXPECT_EQ(run(), RunOutcome::Failed);
    EXPECT_FALSE(readOk);
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->cause, FailureCause::Identify);
    EXPECT_TRUE(payloadsOf(0x42).empty()) << "nothing erased";
}

}  // namespace halyard::test
