// What a run reports as values, against the in-process simulated target: the
// ids and durations of a run that passed, and for one that failed the cause
// of the step where it ended with what its last exchange saw. A table puts
// each fault of the simulator (a lost, late or corrupted answer, a target
// that falls silent, a port that closes) at each step, and the host's own
// checks (flash clock, NVDS read-back, files) beside them.
#include "protocol/messages.h"
#include "tests/operation/run_fixture.h"

#include <cctype>
#include <optional>

namespace halyard::test {
namespace {

// The run a row starts from. Full: a 600-byte application (pages at 0x1100,
// 0x1200 and 88 bytes at 0x1300), a data image of 300 bytes at 0x20000 and
// an NVDS image of 300 bytes, with verify and flash lock. Ota: a 100-byte
// application under OTA with its loader. Sram: the application into SRAM.
enum class Setup { Full, Ota, Sram };

struct CauseRow;

class RunReportTable : public RunFixture, public testing::WithParamInterface<CauseRow> {
public:
    // For the rows' own steps.
    using RunFixture::flashAt;
    using RunFixture::images;
    using RunFixture::inputs;
    using RunFixture::link;
    using RunFixture::nvdsReloadResult;
    using RunFixture::observer;
    using RunFixture::payloadsOf;
    using RunFixture::report;
    using RunFixture::target;

protected:
    RunReportTable();
};

struct CauseRow {
    const char* name;
    Setup setup;
    const char* fault;  // a fault rule of the simulator, or nullptr
    FailureCause cause;
    // The record's message: the text the run showed first, ": ", the detail.
    const char* summary;
    std::function<void(RunReportTable&)> arrange = {};
    std::function<void(const RunReportTable&)> check = {};
    std::uint32_t flashId = 0x001540C8;
};

// Test listings name a row, not its bytes.
void PrintTo(const CauseRow& row, std::ostream* out)
{
    *out << row.name;
}

sim::SimConfig configOf(const CauseRow& row)
{
    sim::SimConfig config;
    config.flashId = row.flashId;
    return config;
}

RunReportTable::RunReportTable() : RunFixture(configOf(GetParam()))
{
    switch (GetParam().setup) {
    case Setup::Full:
        setApp(pagePattern(600, 3));
        setData(pagePattern(300, 4), 0x20000);
        setNvds(pagePattern(300, 5));
        inputs.options.flashLock = true;
        break;
    case Setup::Ota:
        setApp(pagePattern(100, 4), true);
        inputs.options.ota = true;
        inputs.options.appAddress = kOtaAppAddress;
        useOtaLoader(pagePattern(64, 2));
        break;
    case Setup::Sram:
        setApp(pagePattern(300, 1));
        inputs.options.appLocation = AppLocation::Sram;
        break;
    }
}

// On the status text `when`, do `what` once.
std::function<void(RunReportTable&)> onStatus(std::string when, std::function<void(RunReportTable&)> what)
{
    return [when, what](RunReportTable& t) {
        t.observer.onStatus = [&t, when, what](const std::string& text) {
            if (text == when)
                what(t);
        };
    };
}

TEST_P(RunReportTable, TheFailedStepGivesItsCauseAndItsLastExchangeTheDetail)
{
    const CauseRow& row = GetParam();
    if (row.fault)
        target.setFaultPlan({false, 0, {*sim::parseFaultRule(row.fault)}});
    if (row.arrange)
        row.arrange(*this);

    ASSERT_EQ(run(), RunOutcome::Failed);
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.outcome, RunOutcome::Failed);
    EXPECT_STREQ(failureCauseCode(report.failure->cause), failureCauseCode(row.cause));
    EXPECT_EQ(failureSummary(report), row.summary);
    // The closing message, as the dialog and the CLI show it: the fixed
    // text, with the detail beside it.
    ASSERT_FALSE(observer.messages.empty());
    EXPECT_EQ(observer.messages.back().text, "Operation Failed!\n");
    EXPECT_EQ(observer.messages.back().detail, failureDetail(*report.failure));
    EXPECT_EQ(observer.statuses.back(), "This operation has finished,but failed");
    if (row.check)
        row.check(*this);
}

const CauseRow kCauseRows[] = {
    // Identification.
    {"VersionNeverAnswered", Setup::Full, "drop@0x36#1x3", FailureCause::Identify,
     "Reading device version is failed!: no response for ReadVersion after 3 attempts"},
    {"ChipIdWithABadCrc", Setup::Full, "badcrc@0x37#1x3", FailureCause::Identify,
     "Reading chip id is failed!: a bad response frame (CRC or length) for ReadChipId after 3 attempts",
     {},
     [](const RunReportTable& t) {
         EXPECT_TRUE(t.report.bootloaderVersion);
         EXPECT_FALSE(t.report.chipId);
     }},
    {"FlashIdNoFlashAnswers", Setup::Full, nullptr, FailureCause::Identify,
     "Reading Flash ID Is Failed!: an unusable answer (flash id 0xffffffff) for ReadFlashId after 1 attempt",
     {},
     [](const RunReportTable& t) { EXPECT_EQ(t.report.flashId, 0xFFFFFFFFu) << "read, and shown"; },
     0xFFFFFFFF},
    // The memory choice before the pass, and the flash set-up.
    {"SelectMemoryNeverAccepted", Setup::Full, "drop@0x39#1+", FailureCause::FlashSetup,
     "Operation Failed!: no status 1 for SelectMemory after 3 attempts"},
    {"RandomWord", Setup::Full, "drop@0x4B#1x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 3 for SetRandomWord after 3 attempts"},
    {"FlashClockTooLate", Setup::Full, "delay=1000@0x35#1x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 3 for SetFlashClock after 3 attempts"},
    {"FlashCommands", Setup::Full, "drop@0x3A#1x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 3 for SetFlashCommands after 3 attempts"},
    {"RamAddress", Setup::Full, "drop@0x4C#1x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 3 for SetRamAddress after 3 attempts"},
    {"ResetAddress", Setup::Full, "drop@0x4D#1x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 3 for SetResetAddress after 3 attempts"},
    {"ImageLength", Setup::Full, "drop@0x3C#1x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 3 for SetImageLength after 3 attempts"},
    {"ImageCrc", Setup::Full, "drop@0x3E#1x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 3 for SetImageCrc after 3 attempts"},
    {"ImageAddress", Setup::Full, "drop@0x40#1x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 3 for SetImageAddress after 3 attempts"},
    {"FastBoot", Setup::Full, "drop@0x4F#1x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 3 for SetFastBoot after 3 attempts",
     [](RunReportTable& t) { t.inputs.options.fastBoot = true; }},
    {"AddressBeforeThePages", Setup::Full, "drop@0x3B#3x3", FailureCause::FlashSetup,
     "Operation Failed!: no status 1 for SetAddress at 0x00001100 after 3 attempts"},
    {"FlashClockRefused", Setup::Full, nullptr, FailureCause::FlashSetup,
     "Set flash clock is error!: SetFlashClock not sent: the flash clock 16000000 Hz is outside 100000 to "
     "8000000 Hz",
     [](RunReportTable& t) { t.inputs.flashClockText = "16000000"; },
     [](const RunReportTable& t) {
         EXPECT_EQ(t.report.failure->exchange.seen, LastSeen::Refused);
         EXPECT_TRUE(t.payloadsOf(0x35).empty()) << "nothing sent";
     }},
    // Erase: the group's address, whether EraseSectors or its SetAddress failed.
    {"EraseNeverCompleted", Setup::Full, "drop@0x42#1x3", FailureCause::Erase,
     "Operation Failed!: no status 3 for EraseSectors at 0x00000000 after 3 attempts"},
    {"EraseAddressNeverAccepted", Setup::Full, "drop@0x3B#2x3", FailureCause::Erase,
     "Operation Failed!: no status 1 for SetAddress at 0x0000f000 after 3 attempts"},
    // The application's pages.
    {"PageNeverCompleted", Setup::Full, "drop@0x45#2x3", FailureCause::Program,
     "Operation Failed!: no status 3 for ProgramData at 0x00001200 after 3 attempts"},
    {"RemainderNeverCompleted", Setup::Full, "drop@0x45#3x3", FailureCause::Program,
     "Operation Failed!: no status 3 for ProgramData at 0x00001300 after 3 attempts"},
    {"TargetSilentFromAPage", Setup::Full, "stop@0x45#2", FailureCause::Program,
     "Operation Failed!: no status 1 for SetAddress at 0x00001200 after 3 attempts"},
    {"PortClosedMidPage", Setup::Full, nullptr, FailureCause::Program,
     "Operation Failed!: the port closed during SetAddress at 0x00001200 after 3 attempts",
     onStatus("Current is programming 2 page...", [](RunReportTable& t) { t.link.close(); })},
    // Verify, protect.
    {"VerifyNeverCompleted", Setup::Full, "drop@0x47#1x3", FailureCause::Verify,
     "Operation Failed!: no status 3 for Verify after 3 attempts",
     {},
     [](const RunReportTable& t) {
         EXPECT_TRUE(t.report.eraseMs && t.report.programMs);
         EXPECT_FALSE(t.report.verifyMs);
     }},
    {"ProtectNeverCompleted", Setup::Full, "drop@0x48#1x3", FailureCause::Protect,
     "Operation Failed!: no status 3 for ProtectFlash after 3 attempts"},
    // The data image.
    {"DataEraseNeverCompleted", Setup::Full, "drop@0x42#3x3", FailureCause::Data,
     "Download Data File Is Failed!: no status 3 for EraseSectors at 0x00020000 after 3 attempts"},
    {"DataPageNeverCompleted", Setup::Full, "drop@0x45#4x3", FailureCause::Data,
     "Download Data File Is Failed!: no status 3 for ProgramData at 0x00020000 after 3 attempts"},
    // NVDS: the file read again, its erase (one attempt), its pages.
    {"NvdsFileGoneBad", Setup::Full, nullptr, FailureCause::Nvds,
     "Operation Failed!: the NVDS file could not be read again",
     [](RunReportTable& t) { t.nvdsReloadResult = false; }},
    {"NvdsEraseNeverCompleted", Setup::Full, "drop@0x42#4", FailureCause::Nvds,
     "Operation Failed!: no status 3 for EraseSectors at 0x00000000 after 1 attempt"},
    {"NvdsPageNeverCompleted", Setup::Full, "drop@0x45#7x3", FailureCause::Nvds,
     "Operation Failed!: no status 3 for ProgramData at 0x00000100 after 3 attempts"},
    // NVDS read-back: no answer, a bad CRC, bytes that differ.
    {"NvdsReadNeverAnswered", Setup::Full, "drop@0x46#1x3", FailureCause::NvdsReadback,
     "Operation Failed!: no response for ReadData at 0x00000000 after 3 attempts"},
    {"NvdsReadWithABadCrc", Setup::Full, "badcrc@0x46#2x3", FailureCause::NvdsReadback,
     "Operation Failed!: a bad response frame (CRC or length) for ReadData at 0x00000100 after 3 attempts"},
    {"NvdsReadBackDiffers", Setup::Full, nullptr, FailureCause::NvdsReadback,
     "Programming NVDS Is Failed!: the bytes read back differ from those written at 0x00000123: expected fb, found 04",
     // A byte of the second page changes in the flash before it is read.
     onStatus("Current is reading NVDS 1 page...",
              [](RunReportTable& t) {
                  const std::uint8_t changed[] = {static_cast<std::uint8_t>(~t.images->nvds.bytes[0x123])};
                  t.target.memory().loadFlash(0x123, changed);
              }),
     [](const RunReportTable& t) {
         EXPECT_EQ(t.report.failure->exchange.offset, 0x123u);
         EXPECT_TRUE(t.report.nvdsProgramMs && t.report.nvdsReadMs) << "both halves ran";
     }},
    // The start of the target.
    {"RebootLostAfterVerify", Setup::Full, "drop@0x4A#1x3", FailureCause::Reboot,
     "Operation Failed!: no status 1 for Reboot after 3 attempts; the flash was programmed and verified",
     {},
     [](const RunReportTable& t) {
         EXPECT_TRUE(t.report.failure->flashVerified);
         EXPECT_EQ(t.flashAt(0x1100, 600), pagePattern(600, 3)) << "the flash is good";
     }},
    {"RebootLostWithoutVerify", Setup::Full, "drop@0x4A#1x3", FailureCause::Reboot,
     "Operation Failed!: no status 1 for Reboot after 3 attempts",
     [](RunReportTable& t) { t.inputs.options.verify = false; }},
    {"RunAppLost", Setup::Sram, "drop@0x49#1x3", FailureCause::Reboot,
     "Operation Failed!: no status 1 for RunApp after 3 attempts"},
    // The OTA steps.
    {"OtaHeaderImageAddress", Setup::Ota, "drop@0x40#1x3", FailureCause::Ota,
     "Operation Failed!: no status 3 for SetImageAddress after 3 attempts"},
    {"OtaMarkerSectorErase", Setup::Ota, "drop@0x42#2x3", FailureCause::Ota,
     "Operation Failed!: no status 3 for EraseSectors at 0x00001000 after 3 attempts"},
    {"OtaMarkerPage", Setup::Ota, "drop@0x45#2x3", FailureCause::Ota,
     "Operation Failed!: no status 3 for ProgramData at 0x00001000 after 3 attempts"},
    {"OtaLoaderVerify", Setup::Ota, "drop@0x47#3x3", FailureCause::Ota,
     "Operation Failed!: no status 3 for Verify after 3 attempts"},
    {"OtaLoaderNotLoaded", Setup::Ota, nullptr, FailureCause::Ota,
     "Open application file failed !: the OTA loader could not be read when the run began (missing, not a "
     "regular file or too long)",
     [](RunReportTable& t) { t.images->otaLoader = OtaLoaderImage{}; }},
    // The station's hook before the first write.
    {"FirstWriteRefused", Setup::Full, nullptr, FailureCause::Record,
     "Operation Failed!: the run was stopped before its first erase or write",
     [](RunReportTable& t) { t.inputs.beforeFirstWrite = [] { return false; }; }},
    // The station's read of what a board that comes back already holds.
    {"BoardHoldsARefusedValue", Setup::Full, nullptr, FailureCause::Rework,
     "Operation Failed!: the board holds 0x000000000007 in its field bdaddr",
     [](RunReportTable& t) {
         t.inputs.beforeErase = [](const FlashReader&) {
             return FirstWriteVerdict{FailureCause::Rework, "the board holds 0x000000000007 in its field bdaddr"};
         };
     }},
};

INSTANTIATE_TEST_SUITE_P(EveryStep, RunReportTable, testing::ValuesIn(kCauseRows),
                         [](const testing::TestParamInfo<CauseRow>& info) { return std::string(info.param.name); });

class RunReportTest : public RunFixture {};

TEST_F(RunReportTest, ARunThatPassedReportsItsIdsAndDurationsAndNoFailure)
{
    setApp(pagePattern(600, 3));
    setNvds(pagePattern(300, 5));
    ASSERT_EQ(run(), RunOutcome::Succeeded);
    EXPECT_TRUE(report.succeeded());
    EXPECT_FALSE(report.failure);
    EXPECT_FALSE(report.firstMessage);
    EXPECT_EQ(report.bootloaderVersion, 0x00010203u);
    EXPECT_EQ(report.chipId, 0x2C00u);
    EXPECT_EQ(report.flashId, 0x001540C8u);
    // The same numbers as the fields show.
    const auto shown = [this](Field f) { return observer.fields.count(f) ? observer.fields[f] : std::string("-"); };
    const auto text = [](const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : std::string("?"); };
    EXPECT_EQ(text(report.eraseMs), shown(Field::EraseTime));
    EXPECT_EQ(text(report.programMs), shown(Field::ProgramTime));
    EXPECT_EQ(text(report.verifyMs), shown(Field::VerifyTime));
    EXPECT_EQ(text(report.nvdsProgramMs), shown(Field::NvdsProgramTime));
    EXPECT_EQ(text(report.nvdsReadMs), shown(Field::NvdsReadTime));
    ASSERT_TRUE(report.elapsedMs);
    EXPECT_EQ(observer.statuses.back(),
              "This operation has finished successfully, Total elapsed time is " + text(report.elapsedMs) + " ms");
    EXPECT_EQ(failureSummary(report), "");
}

TEST_F(RunReportTest, AHandshakeThatTimesOutIsNoConnectionAndACancelIsCancelled)
{
    setApp(pagePattern(64, 1));
    target.setFaultPlan({true, 0, {}});  // no sync byte is answered
    ASSERT_EQ(run(), RunOutcome::NotConnected);
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->cause, FailureCause::NoConnection);
    const std::string detail = failureDetail(*report.failure);
    EXPECT_EQ(detail.rfind("no status 1 for Sync after ", 0), 0u) << detail;
    EXPECT_GT(report.failure->exchange.attempts, 1000) << "a sync byte every 10 ms for 20 s";
    ASSERT_TRUE(report.firstMessage);
    EXPECT_EQ(report.firstMessage->text, texts::kConnectionTimedOut);

    target.setFaultPlan({false, 0, {*sim::parseFaultRule("drop@0x34#1+")}});  // the baud switch never taken
    ASSERT_EQ(run(), RunOutcome::NotConnected);
    EXPECT_EQ(report.failure->cause, FailureCause::NoConnection);
    EXPECT_EQ(failureDetail(*report.failure), "no status 1 for SetBaudRate after 3 attempts");

    target.setFaultPlan({});
    setApp(pagePattern(600, 1));
    observer.onStatus = [this](const std::string& s) {
        if (s == "Current is programming 2 page...")
            cancel.store(true);
    };
    ASSERT_EQ(run(), RunOutcome::Cancelled);
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->cause, FailureCause::Cancelled);
    EXPECT_FALSE(report.programMs);
    EXPECT_EQ(report.chipId, 0x2C00u) << "what was read before";
}

}  // namespace
}  // namespace halyard::test
