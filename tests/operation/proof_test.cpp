// What a run proves before it starts the target: per read-back policy which
// ranges are read back (frame by frame), how each image counts as proven,
// a byte corrupted as it was stored found in each area with that area's
// cause, a failed read, and a cancel between pages.
#include "sim/fault_plan.h"
#include "tests/operation/run_fixture.h"

#include <algorithm>
#include <cstdio>

namespace halyard::test {
namespace {

// A range the host read: the address of the SetAddress that began it and
// the bytes the ReadData frames after it asked for.
struct ReadRange {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    bool operator==(const ReadRange&) const = default;
};

// The test framework prints a range through this when a comparison fails, so a wrong list shows
// addresses and lengths instead of raw bytes. The longest text, with eight hex digits and ten
// decimal ones, takes 24 characters, well within the buffer.
std::ostream& operator<<(std::ostream& out, const ReadRange& r)
{
    char text[48];
    std::snprintf(text, sizeof text, "{0x%x, %u}", static_cast<unsigned>(r.address), static_cast<unsigned>(r.length));
    return out << text;
}

// Rebuilds the ranges from the frames the host wrote. SetAddress 0x20000 followed by 16 ReadData
// of 256 bytes and one of 4 becomes {0x20000, 4100}. A ReadData sent again adds its length again,
// so a repeated read shows up as a range that is too long.
std::vector<ReadRange> readRanges(const std::vector<std::pair<std::uint8_t, Bytes>>& frames)
{
    std::vector<ReadRange> ranges;
    std::uint32_t address = 0;
    bool reading = false;  // the frame before was a ReadData of the current range
    for (const auto& [code, payload] : frames) {
        // SetAddress is only remembered here. Those that come before an erase or a page write
        // therefore leave no entry; a range exists once a ReadData follows.
        if (code == 0x3B) {
            address = readLe32(payload.data());
            reading = false;
        } else if (code == 0x46) {
            if (!reading)
                ranges.push_back({address, 0});
            // back() needs a range to exist: the first ReadData after any other frame has just
            // pushed one, and reading stays true only while that range is the last.
            ranges.back().length += readLe32(payload.data());
            reading = true;
        } else {
            // A frame of another kind ends the range, so reads that are interrupted by a write or
            // a command are not joined into one.
            reading = false;
        }
    }
    return ranges;
}

std::size_t startingWith(const std::vector<std::string>& texts, const std::string& prefix)
{
    // rfind with position 0 can match at the start of the text alone, so this is a prefix test
    // that does not search the rest of the string.
    return static_cast<std::size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
}

using Proofs = std::array<ProofMethod, kImageAreaCount>;  // app, nvds, data, ota
constexpr ProofMethod kNone = ProofMethod::None;
constexpr ProofMethod kTarget = ProofMethod::TargetVerify;
constexpr ProofMethod kRead = ProofMethod::ReadBack;

// Public, for the tables' set-up steps.
class ProofFixture : public RunFixture {
public:
    using RunFixture::images;
    using RunFixture::inputs;
    using RunFixture::setApp;
    using RunFixture::setData;
    using RunFixture::setNvds;

    // 600 bytes of application, a whole NVDS, 4100 bytes of data at 0x20000.
    void allThree()
    {
        // The sizes make uneven page counts on purpose of the checks below: 600 bytes are two
        // pages of 256 and 88 bytes, 4096 are 16 whole pages, and 4100 are 16 pages and a last
        // read of 4 bytes.
        setApp(pagePattern(600, 1));
        setNvds(pagePattern(4096, 2));
        setData(pagePattern(4100, 3), 0x20000);
    }
    // An OTA layout: 600 bytes of application (608 once padded), a loader of 0x300.
    void otaLayout()
    {
        setApp(pagePattern(600, 4), true);
        inputs.options.ota = true;
        inputs.options.appAddress = kOtaAppAddress;
        // Without a loader in the images an OTA run fails, so the layout has to supply one. 0x300
        // bytes fill three pages of 256.
        useOtaLoader(pagePattern(0x300, 5));
    }
    // Installs a single rule written as text: "drop@0x46#2x3" drops the answers to three 0x46
    // frames in a row, beginning with the second one sent. Call it before run().
    void fault(const char* text)
    {
        std::string error;
        const std::optional<sim::FaultRule> rule = sim::parseFaultRule(text, &error);
        // ASSERT_TRUE returns from this helper alone, which is why the helper is void. A text that
        // does not parse is reported with the parser's error and leaves the target without the new
        // plan.
        ASSERT_TRUE(rule) << error;
        sim::FaultPlan plan;
        plan.rules.push_back(*rule);
        target.setFaultPlan(plan);
    }
    // Empty when the run had no failure, so it can be streamed into an assertion whatever the
    // outcome was.
    std::string detail() const { return report.failure ? failureDetail(*report.failure) : std::string(); }
};

struct PolicyRow {
    const char* name;
    Readback readback;
    std::function<void(ProofFixture&)> setUp;
    std::vector<ReadRange> reads;  // in order, the NVDS verify's own read-back included
    Proofs proofs;
    // False in the first row although the NVDS is read there: the read-back that belongs to the
    // NVDS verify is not counted in this time.
    bool proofRead;  // readbackMs reported
};

class ProofPolicy : public ProofFixture, public testing::WithParamInterface<PolicyRow> {};

// The verify option decides where the NVDS stands in the list. With it, the NVDS verify reads 0x0
// during programming, ahead of the proof's reads; without it, the NVDS is still unproven at the
// end and is read last, after application and data.
const PolicyRow kPolicyRows[] = {
    {"PlainRunKeepsTheTargetsChecks", Readback::None, [](ProofFixture& f) { f.allThree(); },
     {{0x0, 4096}}, {kTarget, kRead, kNone, kNone}, false},
    {"WrittenReadsTheDataBack", Readback::Written, [](ProofFixture& f) { f.allThree(); },
     {{0x0, 4096}, {0x20000, 4100}}, {kTarget, kRead, kRead, kNone}, true},
    {"WrittenWithoutVerifyReadsEveryImageBack", Readback::Written,
     [](ProofFixture& f) {
         // With verify off no image has been proven by the time the proof begins, so Written reads
         // the same three images as All does.
         f.allThree();
         f.inputs.options.verify = false;
     },
     {{0x1100, 600}, {0x20000, 4100}, {0x0, 4096}}, {kRead, kRead, kRead, kNone}, true},
    {"AllReadsTheVerifiedApplicationToo", Readback::All, [](ProofFixture& f) { f.allThree(); },
     {{0x0, 4096}, {0x1100, 600}, {0x20000, 4100}}, {kRead, kRead, kRead, kNone}, true},
    {"WrittenTakesTheOtaLoadersVerify", Readback::Written, [](ProofFixture& f) { f.otaLayout(); },
     {}, {kTarget, kNone, kNone, kTarget}, false},
    {"AllReadsTheOtaHeaderMarkerAndLoader", Readback::All, [](ProofFixture& f) { f.otaLayout(); },
     {{0x4000, 608}, {0x1000, 12}, {0x1100, 0x300}, {0x2000, 16}}, {kRead, kNone, kNone, kRead}, true},
    // The bootloader reads the flash only: nothing proves an application in
    // SRAM, and nothing is read.
    {"SramApplicationIsNotReadBack", Readback::All,
     [](ProofFixture& f) {
         f.setApp(pagePattern(600, 1));
         f.inputs.options.appLocation = AppLocation::Sram;
         f.inputs.options.verify = false;
     },
     {}, {kNone, kNone, kNone, kNone}, false},
};

INSTANTIATE_TEST_SUITE_P(EveryPolicy, ProofPolicy, testing::ValuesIn(kPolicyRows),
                         [](const testing::TestParamInfo<PolicyRow>& info) { return std::string(info.param.name); });

TEST_P(ProofPolicy, ReadsWhatNothingProvedYetBeforeTheTargetStarts)
{
    const PolicyRow& row = GetParam();
    // The row's set-up fills the images and options first; the policy is then set from the row, so
    // a set-up step cannot override it.
    row.setUp(*this);
    inputs.readback = row.readback;
    ASSERT_EQ(run(), RunOutcome::Succeeded) << detail();

    const auto all = frames();
    EXPECT_EQ(readRanges(all), row.reads);
    EXPECT_EQ(report.proofs.areas, row.proofs);
    EXPECT_EQ(report.proofs.readbackMs.has_value(), row.proofRead);
    // Every read after the last write, and the target started after the last read.
    std::size_t lastWrite = 0, lastRead = 0;
    // Keeps the index of the last ProgramData (0x45) and the last ReadData (0x46). Both start at
    // 0, so the comparison below is made only for rows that expect reads; with none, lastRead
    // would stay 0 and the check would fail.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].first == 0x45)
            lastWrite = i;
        if (all[i].first == 0x46)
            lastRead = i;
    }
    if (!row.reads.empty())
        EXPECT_GT(lastRead, lastWrite);
    // An application in flash is started by Reboot (0x4A), one in SRAM by RunApp (0x49). Requiring
    // it as the very last frame also shows that no read follows the start.
    const std::uint8_t start = inputs.options.appLocation == AppLocation::Flash ? 0x4A : 0x49;
    EXPECT_EQ(all.back().first, start);
    // Nothing sent twice: no Verify without the verify option but the loader's.
    if (!inputs.options.verify && !inputs.options.ota)
        EXPECT_TRUE(payloadsOf(0x47).empty());
}

TEST_F(ProofFixture, DataReadBackFramesOneByOne)
{
    // With the data image alone, the frames after its last page are the proof and the start, with
    // no application or NVDS traffic among them.
    inputs.options.downloadApp = false;
    setData(pagePattern(4100, 3), 0x20000);
    inputs.readback = Readback::Written;
    ASSERT_EQ(run(), RunOutcome::Succeeded) << detail();
    const auto all = frames();
    // The data's last page, then SetAddress 0x20000 sent as is, 16 pages of
    // 256 and 4 bytes read, then Reboot.
    std::size_t i = 0;
    // 4100 bytes leave 4 after 16 pages of 256, so the ProgramData with a 4-byte payload marks the
    // end of the data. A different image size needs a different marker here.
    while (i < all.size() && !(all[i].first == 0x45 && all[i].second.size() == 4))
        ++i;
    ASSERT_LT(i, all.size());
    // Payloads are little-endian: 0x20000 is sent as 00 00 02 00, and the length 256 below as 00
    // 01 00 00.
    std::vector<std::pair<std::uint8_t, Bytes>> expected{{0x3B, {0x00, 0x00, 0x02, 0x00}}};
    for (int p = 0; p < 16; ++p)
        expected.push_back({0x46, {0x00, 0x01, 0x00, 0x00}});
    expected.push_back({0x46, {0x04, 0x00, 0x00, 0x00}});
    expected.push_back({0x4A, {}});
    // Compares the whole tail, so an extra frame between the reads or after Reboot fails the test
    // as much as a missing one.
    EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end()), expected);
    // One status for each read: 16 full pages and the remainder.
    EXPECT_EQ(startingWith(observer.statuses, "Current is reading Data "), 17u);
    EXPECT_EQ(startingWith(observer.statuses, "Current is reading Data remained 4 bytes..."), 1u);
}

// "xx": one byte.
std::string hexByte(std::uint8_t b)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(b));
    return text;
}

struct MismatchRow {
    const char* name;
    Readback readback;
    std::function<void(ProofFixture&)> setUp;
    const char* fault;
    FailureCause cause;
    std::uint32_t address;  // of the flipped byte
    // A function and not a value, because the images hold their bytes only once the row's set-up
    // has run.
    std::function<std::uint8_t(ProofFixture&)> written;  // the byte as the board was given it
    std::vector<std::string> messages;  // before "Operation Failed!\n"
};

class ProofMismatch : public ProofFixture, public testing::WithParamInterface<MismatchRow> {};

// The addresses follow from the fault. In the first row "flip=5@0x45#2" changes byte 5 of the
// second ProgramData, whose page begins at 0x20100, giving 0x20105 and image offset 0x105. In the
// second, byte 3 of the third page at 0x1300 gives 0x1303 and offset 0x203. Adding another image
// to a row could shift which ProgramData is hit.
const MismatchRow kMismatchRows[] = {
    {"Data", Readback::Written,
     [](ProofFixture& f) {
         f.inputs.options.downloadApp = false;
         f.setData(pagePattern(4100, 3), 0x20000);
     },
     "flip=5@0x45#2", FailureCause::Data, 0x20105, [](ProofFixture& f) { return f.images->data.bytes[0x105]; },
     {"Download Data File Is Failed!"}},
    {"ApplicationWithoutVerify", Readback::All,
     [](ProofFixture& f) {
         f.setApp(pagePattern(600, 1));
         f.inputs.options.verify = false;
     },
     "flip=3@0x45#3", FailureCause::Verify, 0x1303, [](ProofFixture& f) { return f.images->app.bytes[0x203]; }, {}},
    {"NvdsWithoutVerify", Readback::Written,
     [](ProofFixture& f) {
         f.inputs.options.downloadApp = false;
         f.setNvds(pagePattern(1024, 2));
         f.inputs.options.verify = false;
     },
     "flip=0@0x45#1", FailureCause::NvdsReadback, 0x0, [](ProofFixture& f) { return f.images->nvds.bytes[0]; },
     {"Programming NVDS Is Failed!"}},
    // The first ProgramData is the OTA header, which only the verify option checks.
    {"OtaHeader", Readback::All,
     [](ProofFixture& f) {
         f.otaLayout();
         f.inputs.options.verify = false;
     },
     "flip=8@0x45#1", FailureCause::Ota, 0x2008, [](ProofFixture& f) { return otaHeader(f.images->app)[8]; }, {}},
};

INSTANTIATE_TEST_SUITE_P(EveryArea, ProofMismatch, testing::ValuesIn(kMismatchRows),
                         [](const testing::TestParamInfo<MismatchRow>& info) { return std::string(info.param.name); });

// The run must end at the corrupted byte with the cause of its area, and the operator's messages
// must be the area's own, if it has one, followed by the closing text.
TEST_P(ProofMismatch, FailsWithTheAreasCauseNamingTheFirstDifferingByte)
{
    const MismatchRow& row = GetParam();
    row.setUp(*this);
    inputs.readback = row.readback;
    fault(row.fault);
    ASSERT_EQ(run(), RunOutcome::Failed);
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->cause, row.cause);
    const std::uint8_t written = row.written(*this);
    char address[16];
    std::snprintf(address, sizeof address, "0x%08x", static_cast<unsigned>(row.address));
    // The fault inverts the lowest bit of the byte, so the value found is the written one ^ 1:
    // 0x2a would come back as 0x2b.
    EXPECT_EQ(detail(), std::string("the bytes read back differ from those written at ") + address + ": expected " +
                            hexByte(written) + ", found " + hexByte(static_cast<std::uint8_t>(written ^ 1)));
    EXPECT_EQ(report.failure->exchange.address, row.address);
    std::vector<std::string> messages = row.messages;
    messages.push_back("Operation Failed!\n");
    EXPECT_EQ(observer.messageTexts(), messages);
    EXPECT_TRUE(payloadsOf(0x4A).empty()) << "the target is not started";
    EXPECT_FALSE(report.failure->flashVerified);
}

TEST_F(ProofFixture, AFailedReadFailsTheAreaAsItsExchangeDid)
{
    inputs.options.downloadApp = false;
    setData(pagePattern(4100, 3), 0x20000);
    inputs.readback = Readback::Written;
    // The second ReadData asks for 0x20000 + 256 = 0x20100. Dropping its answer three times uses
    // up the three attempts, so the failure is an exchange without a response and not a difference
    // in bytes.
    fault("drop@0x46#2x3");
    ASSERT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(report.failure->cause, FailureCause::Data);
    EXPECT_EQ(detail(), "no response for ReadData at 0x00020100 after 3 attempts");
    // The duration is absent when the proof did not finish.
    EXPECT_FALSE(report.proofs.readbackMs);
}

TEST_F(ProofFixture, ACancelBetweenPagesEndsTheRunAsACancel)
{
    allThree();
    inputs.readback = Readback::Written;
    // The hook runs inside run(), on the status text, which lets the test raise the flag at a
    // known page without a second thread.
    observer.onStatus = [this](const std::string& s) {
        if (s == "Current is reading Data 3 page...")
            cancel.store(true);
    };
    EXPECT_EQ(run(), RunOutcome::Cancelled);
    // A cancelled run carries a failure record too, with its own cause in place of the data
    // area's.
    EXPECT_EQ(report.failure->cause, FailureCause::Cancelled);
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{}) << "a cancel shows nothing";
    EXPECT_EQ(observer.statuses.back(), "Device is not connection");
    // Verify is left on, so the NVDS verify reads its 16 pages before the proof reaches the data.
    // The flag takes effect between pages, and no fourth data page is asked for.
    EXPECT_EQ(payloadsOf(0x46).size(), 16u + 3u) << "the NVDS's pages, then the data's up to the third";
    EXPECT_TRUE(payloadsOf(0x4A).empty());
    EXPECT_EQ(counters.passCount, 0u);
}

TEST_F(ProofFixture, ALostRebootAfterAFullProofSaysTheFlashWasVerified)
{
    allThree();
    // With the target's Verify switched off, flashVerified can come only from the read-back, which
    // under Written then covers all three images.
    inputs.options.verify = false;
    inputs.readback = Readback::Written;
    // Three lost answers exhaust the attempts at Reboot, so the run fails after the proof is
    // complete.
    fault("drop@0x4A#1x3");
    ASSERT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(report.failure->cause, FailureCause::Reboot);
    EXPECT_TRUE(report.failure->flashVerified);
}

}  // namespace
}  // namespace halyard::test

namespace halyard::test {
namespace {

// A board whose flash id says 512 KiB (a GigaDevice 4 Mbit part).
sim::SimConfig halfMegabyteFlash()
{
    sim::SimConfig config;
    // The capacity is the third byte from the bottom, 0x13, read as a power of two: 1 << 0x13 =
    // 524288 bytes.
    config.flashId = 0x001340C8;
    return config;
}

class DataBeyondFlash : public RunFixture {
protected:
    DataBeyondFlash() : RunFixture(halfMegabyteFlash())
    {
        inputs.options.downloadApp = false;
        // The comma expression counts the call and then returns true, which lets the run go on to
        // its first erase or write.
        inputs.beforeFirstWrite = [this] { return ++firstWrites, true; };
    }
    int firstWrites = 0;
};

TEST_F(DataBeyondFlash, FailsTheRunBeforeAnythingIsSpentOrErased)
{
    // 0x7F000 + 0x2000 = 0x81000, one 4 KiB sector past the end at 0x80000. The start itself lies
    // inside the flash, so checking the address without the length would miss this.
    setData(pagePattern(8192, 3), 0x7F000);
    ASSERT_EQ(run(), RunOutcome::Failed);
    EXPECT_EQ(report.failure->cause, FailureCause::Data);
    EXPECT_EQ(failureDetail(*report.failure),
              "the data image would end at 0x00081000, beyond the flash's 512 KiB (0x00080000 bytes, from the flash "
              "id 0x1340c8)");
    EXPECT_EQ(observer.messageTexts(), (std::vector<std::string>{"Download Data File Is Failed!", "Operation Failed!\n"}));
    EXPECT_EQ(firstWrites, 0) << "a station's identity is released, never spent";
    EXPECT_TRUE(payloadsOf(0x42).empty()) << "no erase";
    EXPECT_TRUE(payloadsOf(0x45).empty());

    // Up to the flash's last byte it fits.
    setData(pagePattern(8192, 3), 0x7E000);
    ASSERT_EQ(run(), RunOutcome::Succeeded) << failureDetail(*report.failure);
    // The counter is not reset between the two runs, so 1 means that the refused run added
    // nothing.
    EXPECT_EQ(firstWrites, 1);
    EXPECT_EQ(flashAt(0x7E000, 8192), pagePattern(8192, 3));
}

TEST(FlashSize, ComesFromTheFlashIdsCapacityByteWhereItIsPlausible)
{
    // Sizes are 1 << capacity byte: 0x10 gives 64 KiB and 0x1C gives 256 MiB. Their neighbours
    // 0x0F and 0x1D give no size, which pins both ends of the accepted range, and a zero byte
    // gives none either.
    const std::pair<std::uint32_t, std::optional<std::uint64_t>> cases[] = {
        {0x001340C8, 512 * 1024},        {0x001540C8, 2 * 1024 * 1024}, {0x001040EF, 64 * 1024},
        {0x001C40C8, 256 * 1024 * 1024}, {0x000F40C8, std::nullopt},     {0x001D40C8, std::nullopt},
        {0x000000C8, std::nullopt},
    };
    for (const auto& [id, size] : cases)
        EXPECT_EQ(flashSizeFromId(id), size) << std::hex << id;
}

}  // namespace
}  // namespace halyard::test
