// Whole runs over the real serial port against halyard-sim that a check ends
// or lets through: the flash id by application location, the flash clock's
// range by crystal, a missing OTA loader, and a few of Start's image and
// address checks end to end (the exhaustive tables are the image tests').
#include "operation/run_messages.h"
#include "protocol/messages.h"
#include "tests/integration/run_harness.h"
#include "tests/support/intel_hex_text.h"

namespace halyard {
namespace {

using test::Bytes;
using test::ExpectedWire;
using test::FlashModel;
using test::firstDifference;
using test::intelHexText;
using test::pagePattern;
using test::SimRunTest;
using test::withEntry;

// withEntry patches this word into bytes 4 to 7 of an image. The reset address expected on the
// wire is the same word with its lowest bit cleared and 0x10000000 added: 0x10D5 gives 0x100010D4.
constexpr std::uint32_t kEntry = 0x000010D5;  // reset address 0x100010D4
constexpr std::uint32_t kResetAddress = 0x100010D4;

class RunCheckIntegration : public SimRunTest {
protected:
    // Counts the log events of one kind, each match adding 1. logEvents() stops the simulator
    // before it reads the log, so call this after the action under test, not before.
    int eventsOfKind(const QString& kind)
    {
        int n = 0;
        for (const QJsonObject& e : logEvents())
            n += e["event"].toString() == kind;
        return n;
    }
};

// --- Flash id ---------------------------------------------------------------

struct FlashIdCase {
    // Also becomes the last part of the test's name, so it must be unique within the suite and
    // free of spaces and punctuation.
    const char* name;
    const char* flashId;
    AppLocation location;
    // The id as the observer receives it: lower-case hex without a prefix, so 0xFFFFFFFF is shown
    // as ffffffff.
    const char* shownId;
};

// GoogleTest finds this by argument type and prints the case's name in failures instead of the
// struct's raw bytes.
void PrintTo(const FlashIdCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlashIdByLocation : public RunCheckIntegration, public testing::WithParamInterface<FlashIdCase> {};

// The same bad id is judged by where the application goes. For flash it ends the run straight
// after identification; for SRAM the run goes on, since no flash is written. The id is shown to
// the observer either way.
TEST_P(FlashIdByLocation, CountsOnlyForAnApplicationInFlash)
{
    const FlashIdCase& c = GetParam();
    startSim({"--flash-id", c.flashId});
    // 300 bytes make two pages, one of 256 and a short one of 44, so the SRAM case also covers an
    // incomplete last page.
    const Bytes app = withEntry(pagePattern(300, 1), kEntry);
    useApp(app);
    request.options.appLocation = c.location;
    const RunOutcome outcome = run();
    EXPECT_EQ(observer.fields[Field::FlashId], c.shownId);
    // count looks the field up without creating it, as the [] of a standard map would. No vendor
    // may be reported for a bad id.
    EXPECT_EQ(observer.fields.count(Field::FlashVendor), 0u);

    ExpectedWire expected;
    expected.identify();  // one ReadFlashId: a bad id is not asked for again
    // The expected wire stays at the three identification frames: no SelectMemory and no erase may
    // follow them, so the old flash is never touched.
    if (c.location == AppLocation::Flash) {
        EXPECT_EQ(outcome, RunOutcome::Failed);
        EXPECT_EQ(observer.messageTexts(),
                  (std::vector<std::string>{texts::kReadFlashIdFailed, texts::kOperationFailed}));
        expectFailedPass();
        EXPECT_EQ(test::describe(passFrames()), expected.lines());
    } else {
        // In SRAM: no erase, no flash set-up, pages from address 0, RunApp.
        EXPECT_EQ(outcome, RunOutcome::Succeeded);
        expectSucceeded();
        // Memory 0 is selected here, where the runs that write flash select 1. RunApp takes the
        // place of Verify and Reboot at the end.
        expected.word(IspCommand::SelectMemory, 0)
            .word(IspCommand::SetAddress, 0x0)
            .pages(app)
            .frame(IspCommand::RunApp);
        EXPECT_EQ(test::describe(passFrames()), expected.lines());
        EXPECT_EQ(firstDifference(oldFlash, flashDump()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Ids, FlashIdByLocation,
                         testing::Values(FlashIdCase{"ZeroInFlash", "0", AppLocation::Flash, "0"},
                                         FlashIdCase{"AllOnesInFlash", "0xFFFFFFFF", AppLocation::Flash, "ffffffff"},
                                         FlashIdCase{"ZeroInSram", "0", AppLocation::Sram, "0"}),
                         [](const testing::TestParamInfo<FlashIdCase>& info) { return std::string(info.param.name); });

// --- Flash clock ------------------------------------------------------------

struct FlashClockCase {
    const char* name;
    Crystal crystal;
    // The clock as text, handed to the run unparsed, so the run itself has to convert it and check
    // its range.
    const char* text;
    bool accepted;
    // The value the SetFlashClock frame must carry. It is read for accepted cases; the refused
    // ones leave it 0.
    std::uint32_t hz;
};

void PrintTo(const FlashClockCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlashClockRange : public RunCheckIntegration, public testing::WithParamInterface<FlashClockCase> {};

// A refused clock is noticed late: the sectors are already erased and the random word is sent, but
// no SetFlashClock frame goes out.
TEST_P(FlashClockRange, OutOfTheCrystalsRangeNothingIsSent)
{
    const FlashClockCase& c = GetParam();
    // The host's crystal goes into the connection settings and the working baud rate. The
    // simulator is told its own on the next line, and the two must agree.
    crystal = c.crystal;
    startSim({"--crystal", c.crystal == Crystal::Mhz32 ? "32" : "16"});
    flashClockText = c.text;
    const Bytes app = withEntry(pagePattern(64, 2), kEntry);
    useApp(app);
    const RunOutcome outcome = run();

    ExpectedWire expected;
    // These frames are common to both outcomes. Fifteen sectors of 0x1000 bytes from 0x1000 clear
    // everything up to 0xFFFF.
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(0x1000, 15);
    if (c.accepted) {
        EXPECT_EQ(outcome, RunOutcome::Succeeded);
        expectSucceeded();
        expected.application(app, kResetAddress, 0x1100, c.hz).frame(IspCommand::Verify).frame(IspCommand::Reboot);
        EXPECT_EQ(test::describe(passFrames()), expected.lines());
        // The model repeats the erase and the write on a copy of the old flash. Comparing the
        // whole contents also catches bytes changed outside the application.
        FlashModel flash(oldFlash);
        flash.erase(0x1000, 15);
        flash.program(0x1100, app);
        EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
    } else {
        EXPECT_EQ(outcome, RunOutcome::Failed);
        EXPECT_EQ(observer.messageTexts(),
                  (std::vector<std::string>{texts::kSetFlashClockError, texts::kOperationFailed}));
        expectFailedPass();
        // The random word opens the application's set-up and the clock would come next, so the
        // list ends here when the clock is refused.
        expected.randomWord();
        EXPECT_EQ(test::describe(passFrames()), expected.lines());
    }
}

// The cases sit on the limits: 16000000 is refused with a 16 MHz crystal but accepted with 32 MHz,
// and 99999 is one below the accepted 100000.
INSTANTIATE_TEST_SUITE_P(
    Clocks, FlashClockRange,
    testing::Values(FlashClockCase{"TooFastFor16MHz", Crystal::Mhz16, "16000000", false, 0},
                    FlashClockCase{"FastestFor32MHz", Crystal::Mhz32, "16000000", true, 16000000},
                    FlashClockCase{"BelowTheLowest", Crystal::Mhz16, "99999", false, 0},
                    FlashClockCase{"Lowest", Crystal::Mhz16, "100000", true, 100000}),
    [](const testing::TestParamInfo<FlashClockCase>& info) { return std::string(info.param.name); });

// --- OTA loader -------------------------------------------------------------

TEST_F(RunCheckIntegration, MissingOtaLoaderEndsTheRunAfterTheMarker)
{
    startSim();
    useApp(withEntry(pagePattern(256, 3), kEntry));
    request.options.ota = true;
    request.otaLoaderPath = dir.filePath("no-such-folder/OTA.bin").toStdString();
    // run() returns NotConnected when Start refuses, so Failed shows that the missing loader
    // passed Start's checks and was found during the run.
    ASSERT_EQ(run(), RunOutcome::Failed);
    ASSERT_EQ(observer.messages.size(), 2u);
    EXPECT_EQ(observer.messages[0].text, "Open application file failed !");
    EXPECT_EQ(observer.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(observer.messages[1].text, texts::kOperationFailed);
    expectFailedPass();

    // The loader area got as far as its marker; nothing was sent for the loader.
    ExpectedWire tail;
    // Five frames, as erase adds two: its address and its sector count.
    tail.frame(IspCommand::Verify)
        .erase(0x1000, 1)
        .word(IspCommand::SetAddress, 0x1000)
        .frame(IspCommand::ProgramData, test::kOtaMarkerBytes);
    const auto frames = test::describe(passFrames());
    // Guards the subtraction below: with fewer frames than the tail, the iterator would fall
    // before the beginning.
    ASSERT_GE(frames.size(), tail.lines().size());
    EXPECT_EQ(std::vector<std::string>(frames.end() - static_cast<std::ptrdiff_t>(tail.lines().size()), frames.end()),
              tail.lines());
}

// --- Start's checks -----------------------------------------------------------

struct RefusedCase {
    const char* name;
    bool appFileMissing;
    bool downloadApp;
    // Start receives the addresses as text, so parsing them is part of what each row exercises.
    const char* appAddressText;
    const char* dataAddressText;  // nullptr: no data image
    bool portMissing;
    const char* message;
    MessageIcon icon;
    int portTests;  // how often Start opened the simulator's port
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartRefuses : public RunCheckIntegration, public testing::WithParamInterface<RefusedCase> {};

// Calls prepare() alone, so no operation is ever created. Whatever the log holds comes from
// Start's port test.
TEST_P(StartRefuses, WithOneMessageAndNothingSentToTheTarget)
{
    const RefusedCase& c = GetParam();
    startSim();
    if (c.appFileMissing)
        request.appPath = dir.filePath("missing.bin").toStdString();
    else
        useApp(pagePattern(0x2F00, 4));
    // Must follow useApp, which switches downloadApp on.
    request.options.downloadApp = c.downloadApp;
    request.appFlashAddressText = c.appAddressText;
    if (c.dataAddressText)
        useData(pagePattern(4096, 5), c.dataAddressText);
    // A portName that is not empty replaces the simulator's port, so the simulator sees no opening
    // at all in this case.
    if (c.portMissing)
        portName = dir.filePath("no-such-port").toStdString();

    EXPECT_FALSE(prepare().has_value());
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0].text, c.message);
    EXPECT_EQ(observer.messages[0].icon, c.icon);
    // Opening the port is allowed as often as the row says, but the port test must close it again
    // before any synchronisation or frame reaches the target.
    EXPECT_EQ(eventsOfKind("host-open"), c.portTests);
    EXPECT_EQ(eventsOfKind("sync"), 0);
    EXPECT_EQ(eventsOfKind("frame"), 0);
}

// In the last row the application fills 0x1100 to 0x3FFF, as 0x1100 + 0x2F00 = 0x4000. Data at
// 0x4000 is refused although it would begin just behind the last byte.
INSTANTIATE_TEST_SUITE_P(
    Checks, StartRefuses,
    testing::Values(
        // The image comes first: the port is not even tried.
        RefusedCase{"MissingApplication", true, true, "0x1100", nullptr, false, "Open application file failed !",
                    MessageIcon::Error, 0},
        RefusedCase{"MissingPort", false, true, "0x1100", nullptr, true, "Open COM Port Failed!", MessageIcon::None,
                    0},
        // The addresses come after the port test.
        RefusedCase{"AppAddressOutOfRange", false, false, "0x10004", nullptr, false, "App to Flash is out of range!",
                    MessageIcon::None, 1},
        RefusedCase{"DataAddressConflictsWithApp", false, true, "0x1100", "0x4000", false,
                    "Data address conflicts with APP address!", MessageIcon::None, 1}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(RunCheckIntegration, DataJustAboveTheApplicationIsWrittenWithIt)
{
    // 0x2F00 bytes of application: 0x5000 is the lowest data address Start allows.
    startSim();
    const Bytes app = withEntry(pagePattern(0x2F00, 4), kEntry);
    const Bytes data = pagePattern(4096, 5);
    useApp(app);
    useData(data, "0x5000");
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();

    FlashModel flash(oldFlash);
    flash.erase(0x1000, 15);
    flash.program(0x1100, app);
    // The 15 sectors erased above already include 0x5000, so this leaves the model's bytes as they
    // are and only follows the data image's own erase.
    flash.erase(0x5000, 1);
    flash.program(0x5000, data);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

// The file holds text, but the length, CRC and pages expected on the wire are those of the 600
// binary bytes, sent as pages of 256, 256 and 88.
TEST_F(RunCheckIntegration, IntelHexApplicationIsWrittenAsTheBytesItDescribes)
{
    startSim();
    // The entry word is patched in before the conversion, so the hex records and their checksums
    // already cover it.
    const Bytes app = withEntry(pagePattern(600, 9), kEntry);
    const std::string hex = intelHexText(app, 0x1100);
    useApp(Bytes(hex.begin(), hex.end()), "app.hex");
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    expectSucceeded();

    ExpectedWire expected;
    expected.identify()
        .word(IspCommand::SelectMemory, 1)
        .erase(0x1000, 15)
        .application(app, kResetAddress)
        .frame(IspCommand::Verify)
        .frame(IspCommand::Reboot);
    EXPECT_EQ(test::describe(passFrames()), expected.lines());
    FlashModel flash(oldFlash);
    flash.erase(0x1000, 15);
    flash.program(0x1100, app);
    EXPECT_EQ(firstDifference(flash.bytes(), flashDump()), "");
}

}  // namespace
}  // namespace halyard
