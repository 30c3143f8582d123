// The full fault matrix, in process: the standard run against the simulated
// target on the in-memory link and a fake clock, once per (exchange, fault
// kind). Every cell must end within the time the time-outs allow, with either
// a success over a flash that holds exactly the images or a reported failure
// (or the handshake's own end): never a hang, never a success over wrong flash.
#include "sim/fault_plan.h"
#include "tests/support/ota_loader.h"
#include "tests/faults/standard_run.h"
#include "tests/operation/run_fixture.h"

#include "protocol/command_channel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halyard::test::faults {
namespace {

constexpr std::uint8_t kFrameStart = 0x71;
constexpr std::size_t kFrameOverhead = 7;  // start, code, 3 length bytes, 2 CRC bytes
// Between the OTA marker and the OTA loader.
constexpr std::size_t kMarkerRetryGapBegin = kOtaMarkerAddress + kOtaMarker.size();
constexpr std::size_t kMarkerRetryGapEnd = kOtaLoaderAddress;

// The most one failing step can add to a run: three attempts at the longest
// wait (a page), each followed by a re-sent address that may itself use
// three acceptance windows and a completion wait.
constexpr std::uint32_t kAcceptanceWindowMs = 100;
constexpr std::uint32_t kWorstStepMs =
    3 * (kPageProgramTimeoutMs + 3 * kAcceptanceWindowMs + kCompletionTimeoutMs);
// A cell may cost the clean run, a whole handshake (a fault during the baud
// switch sends the host back to syncing until the 20 s limit) and two failing
// steps (a retry that succeeds, then the step that fails for good).
std::uint32_t cellBoundMs(std::uint32_t cleanRunMs)
{
    return cleanRunMs + kHandshakeLimitMs + 2 * kWorstStepMs;
}

// A link that loses its device after a given frame: the frame itself is
// written into the void, nothing is ever received again and the port cannot
// be reopened (a USB adapter pulled out mid-run).
class VanishingLink final : public ILink {
public:
    VanishingLink(sim::SimLink& inner, FakeClock& clock, std::uint32_t vanishAtFrame)
        : m_inner(inner), m_clock(clock), m_vanishAt(vanishAtFrame)
    {
    }

    bool open(const std::string& portName, std::uint32_t baudRate) override
    {
        return !m_gone && m_inner.open(portName, baudRate);
    }
    void close() override { m_inner.close(); }
    bool isOpen() const override { return !m_gone && m_inner.isOpen(); }
    void write(std::span<const std::uint8_t> bytes) override
    {
        if (!m_gone && bytes.size() >= kFrameOverhead && bytes[0] == kFrameStart && ++m_frames == m_vanishAt) {
            m_gone = true;
            m_inner.close();
        }
        if (!m_gone)
            m_inner.write(bytes);
    }
    void setDtr() override
    {
        if (!m_gone)
            m_inner.setDtr();
    }
    void clearDtr() override
    {
        if (!m_gone)
            m_inner.clearDtr();
    }
    void purge() override
    {
        if (!m_gone)
            m_inner.purge();
    }
    void setSink(IByteSink* sink) override { m_inner.setSink(sink); }
    void deliverReceived(std::uint32_t maxWaitMs) override
    {
        if (m_gone)
            m_clock.advance(maxWaitMs);
        else
            m_inner.deliverReceived(maxWaitMs);
    }
    std::string errorString() const override { return m_gone ? "No such file or directory" : m_inner.errorString(); }

private:
    sim::SimLink& m_inner;
    FakeClock& m_clock;
    std::uint32_t m_vanishAt;
    std::uint32_t m_frames = 0;
    bool m_gone = false;
};

// One frame of the clean run: its code and its number among frames of that code.
struct Exchange {
    std::uint32_t index;  // 1-based, counted like the simulator counts
    std::uint8_t code;
    std::uint32_t indexOfCode;
};

enum class Kind { DropOnce, DropForGood, BadCrcOnce, Noise, SplitInTime, SplitLate, Stop, PortVanishes };

struct KindRow {
    Kind kind;
    const char* name;
    const char* ruleText;  // fault text with WHERE left out; empty for the port
};

// What varies between the columns of the matrix.
const KindRow kKinds[] = {
    {Kind::DropOnce, "status dropped once", "drop"},
    {Kind::DropForGood, "status dropped for good", "drop"},
    {Kind::BadCrcOnce, "response CRC corrupted once", "badcrc"},
    {Kind::Noise, "noise before the answer", "noise=5"},
    {Kind::SplitInTime, "answer split, in time", "split=8:5"},
    {Kind::SplitLate, "answer split, too late", "split=2:30"},
    {Kind::Stop, "target silent from here", "stop"},
    {Kind::PortVanishes, "port vanishes", ""},
};

std::optional<sim::FaultRule> ruleFor(const KindRow& row, const Exchange& e)
{
    if (row.kind == Kind::PortVanishes)
        return std::nullopt;
    char where[32];
    if (row.kind == Kind::DropForGood)
        std::snprintf(where, sizeof where, "@0x%02X#%u+", e.code, e.indexOfCode);
    else
        std::snprintf(where, sizeof where, "@%u", e.index);
    std::string error;
    auto rule = sim::parseFaultRule(std::string(row.ruleText) + where, &error);
    EXPECT_TRUE(rule) << row.ruleText << where << ": " << error;
    return rule;
}

// One standard run on its own target, link and clock.
class Cell {
public:
    Cell(const Bytes& otaLoader, const Bytes& oldFlash)
        : link(target, clock, [this](std::uint32_t ms) { advance(ms); })
    {
        target.memory().loadFlash(0, oldFlash);
        inputs.connection = ConnectionSettings::fromTable("sim0", Crystal::Mhz16, 8);
        inputs.flashClockText = "8000000";
        inputs.images = images.get();
        inputs.counters = &counters;
        setOtaLoader(images->otaLoader, otaLoader);
        inputs.reloadNvds = [](NvdsImage&, IObserver&) { return true; };
        inputs.saveSettings = [] {};
        setImages();
    }

    // Runs with an optional fault rule or a port that vanishes at a frame.
    // Past the bound the watchdog cancels, which shows as a hang.
    RunOutcome run(std::optional<sim::FaultRule> rule, std::uint32_t vanishAtFrame, std::uint32_t boundMs)
    {
        if (rule)
            target.setFaultPlan({false, 0, {*rule}});
        m_deadline = clock.nowMs() + boundMs;
        start = clock.nowMs();
        if (vanishAtFrame > 0) {
            VanishingLink vanishing(link, clock, vanishAtFrame);
            IspOperation op(vanishing, clock, observer, cancel, inputs);
            report = op.run();
            return report.outcome;
        }
        IspOperation op(link, clock, observer, cancel, inputs);
        report = op.run();
        return report.outcome;
    }

    Bytes flash() const
    {
        auto f = target.flash();
        return Bytes(f.begin(), f.end());
    }
    std::uint32_t elapsedMs() const { return clock.nowMs() - start; }

    FakeClock clock;
    sim::SimTarget target{quietConfig(), clock};
    sim::SimLink link;
    ScriptedObserver observer;
    std::atomic<bool> cancel{false};
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
    RunCounters counters;
    OperationInputs inputs;
    RunReport report;
    std::uint32_t start = 0;

private:
    // No event log: a thousand cells need only the flash and the frame count.
    static sim::SimConfig quietConfig()
    {
        sim::SimConfig config;
        config.keepLog = false;
        return config;
    }

    void advance(std::uint32_t ms)
    {
        clock.advance(ms);
        if (m_deadline != 0 && static_cast<std::int32_t>(clock.nowMs() - m_deadline) > 0)
            cancel = true;
    }

    void setImages()
    {
        AppImage& app = images->app;
        const Bytes bytes = standardApp();
        app.bytes.fill(0);
        std::copy(bytes.begin(), bytes.end(), app.bytes.begin());
        // OTA pads the application to 16 bytes with 0xFF.
        const auto padded = static_cast<std::uint32_t>((bytes.size() + 15) / 16 * 16);
        std::fill(app.bytes.begin() + bytes.size(), app.bytes.begin() + padded, 0xFF);
        app.length = padded;
        app.otaSectorCount = static_cast<std::uint8_t>((padded + kSectorSize - 1) / kSectorSize);
        app.crc = crc16(app.bytes.data(), padded);
        app.resetAddress = (readLe32(&app.bytes[4]) & ~3u) | kAppRamAddress;

        const Bytes nvds = standardNvds();
        std::copy(nvds.begin(), nvds.end(), images->nvds.bytes.begin());
        images->nvds.length = static_cast<std::uint32_t>(nvds.size());
        const Bytes data = standardData();
        std::copy(data.begin(), data.end(), images->data.bytes.begin());
        images->data.length = static_cast<std::uint32_t>(data.size());

        OperationOptions& o = inputs.options;
        o.appLocation = AppLocation::Flash;
        o.downloadApp = o.downloadNvds = o.downloadData = true;
        o.verify = o.flashLock = o.ota = true;
        o.appAddress = kOtaAppAddress;
        o.dataAddress = kDataAddress;
    }

    std::uint32_t m_deadline = 0;
};

class FaultMatrix : public testing::Test {
protected:
    const Bytes otaLoader = standardOtaLoader();
    const Bytes oldFlash = standardOldFlash();
};

// Empty when a successful run left the flash right: every image in place and
// nothing else changed against the clean run, except where the OTA marker's
// retry may land. That retry re-sends the marker without re-sending its
// address, so after a lost status the marker is written again right behind
// the first one, in the unused gap before the loader; the images stay intact.
std::string wrongFlash(const Bytes& flash, const Bytes& reference, const std::vector<ImagePlacement>& placements)
{
    if (const std::string misplaced = misplacedImage(flash, placements); !misplaced.empty())
        return "success over wrong flash: " + misplaced;
    for (std::size_t i = 0; i < flash.size(); ++i) {
        if (flash[i] == reference[i])
            continue;
        if (i >= kMarkerRetryGapBegin && i < kMarkerRetryGapEnd)
            continue;
        char where[96];
        std::snprintf(where, sizeof where, "success over wrong flash: 0x%zX holds %02X instead of %02X", i, flash[i],
                      reference[i]);
        return where;
    }
    return {};
}

// Judges one ended cell; empty when it kept the rules.
std::string judge(Cell& cell, RunOutcome outcome, const Bytes& reference, std::uint32_t boundMs)
{
    const auto messages = cell.observer.messageTexts();
    const bool saidSuccess = std::count(messages.begin(), messages.end(), texts::kOperationSuccessful) > 0;
    if (cell.elapsedMs() > boundMs || cell.cancel)
        return "did not end within " + std::to_string(boundMs) + " ms";
    if (cell.link.isOpen())
        return "left the port open";
    switch (outcome) {
    case RunOutcome::Succeeded:
        if (messages != std::vector<std::string>{texts::kOperationSuccessful})
            return "success without exactly one success message";
        return wrongFlash(cell.flash(), reference, standardPlacements(cell.images->app));
    case RunOutcome::Failed:
        if (saidSuccess || messages.empty() || messages.back() != texts::kOperationFailed)
            return "failure not reported with \"Operation Failed!\"";
        if (cell.counters.failedPassCount != 1)
            return "failure not counted";
        // A cause, and the closing message says what failed.
        if (!cell.report.failure || cell.report.failure->cause == FailureCause::None)
            return "failure without a cause";
        if (cell.observer.messages.back().detail != failureDetail(*cell.report.failure))
            return "\"Operation Failed!\" without the failure's detail";
        return {};
    case RunOutcome::NotConnected:
        if (saidSuccess || cell.observer.statuses.empty() || cell.observer.statuses.back() != texts::kNotConnected)
            return "handshake end without \"Device is not connection\"";
        if (!cell.report.failure || cell.report.failure->cause != FailureCause::NoConnection)
            return "handshake end without the cause no-connection";
        return {};
    case RunOutcome::Cancelled:
        return "ended as cancelled although nobody cancelled";
    }
    return "unknown outcome";
}

TEST_F(FaultMatrix, EveryFaultAtEveryExchangeEndsInTimeAndNeverSucceedsOverWrongFlash)
{
    // The clean run gives the exchanges, the time a run takes and the flash
    // every success must leave.
    Cell clean(otaLoader, oldFlash);
    ASSERT_EQ(clean.run(std::nullopt, 0, cellBoundMs(0)), RunOutcome::Succeeded)
        << testing::PrintToString(clean.observer.messageTexts());
    const Bytes reference = clean.flash();
    ASSERT_EQ(misplacedImage(reference, standardPlacements(clean.images->app)), "");
    const std::uint32_t boundMs = cellBoundMs(clean.elapsedMs());

    std::vector<Exchange> exchanges;
    std::map<std::uint8_t, std::uint32_t> perCode;
    for (const auto& w : clean.link.writes())
        if (w.size() >= kFrameOverhead && w[0] == kFrameStart)
            exchanges.push_back({static_cast<std::uint32_t>(exchanges.size() + 1), w[1], ++perCode[w[1]]});
    ASSERT_EQ(exchanges.size(), clean.target.framesReceived());
    ASSERT_GT(exchanges.size(), 100u) << "the standard run should reach every step";

    OutcomeCounts total;
    std::vector<std::string> violations;
    for (const KindRow& row : kKinds) {
        OutcomeCounts counts;
        for (const Exchange& e : exchanges) {
            Cell cell(otaLoader, oldFlash);
            const auto rule = ruleFor(row, e);
            const RunOutcome outcome =
                cell.run(rule, row.kind == Kind::PortVanishes ? e.index : 0, boundMs);
            ++counts.cells;
            const std::string verdict = judge(cell, outcome, reference, boundMs);
            if (!verdict.empty()) {
                ++counts.violations;
                char where[64];
                std::snprintf(where, sizeof where, " at frame %u (0x%02X #%u): ", e.index, e.code, e.indexOfCode);
                violations.push_back(row.name + std::string(where) + verdict);
                continue;
            }
            if (outcome != RunOutcome::Succeeded && row.kind != Kind::DropForGood && row.kind != Kind::Stop &&
                row.kind != Kind::PortVanishes) {
                // A fault that hits once and still ends the run: worth seeing in the log.
                std::printf("  %s at frame %u (0x%02X #%u) ends the run\n", row.name, e.index, e.code, e.indexOfCode);
            }
            counts.succeeded += outcome == RunOutcome::Succeeded;
            counts.failed += outcome == RunOutcome::Failed;
            counts.handshakeEnded += outcome == RunOutcome::NotConnected;
        }
        std::cout << describeCounts(std::string("fault matrix [") + row.name + "]", counts) << std::endl;
        total.cells += counts.cells;
        total.succeeded += counts.succeeded;
        total.failed += counts.failed;
        total.handshakeEnded += counts.handshakeEnded;
        total.violations += counts.violations;
    }
    std::cout << describeCounts("fault matrix", total) << " (" << exchanges.size() << " exchanges, "
              << std::size(kKinds) << " fault kinds, bound " << boundMs << " ms fake time per cell)" << std::endl;

    EXPECT_EQ(total.violations, 0);
    for (std::size_t i = 0; i < violations.size() && i < 20; ++i)
        ADD_FAILURE() << violations[i];
    // A matrix in which every cell fails (or every one succeeds) tests nothing.
    EXPECT_GT(total.succeeded, 0);
    EXPECT_GT(total.failed, 0);
}

}  // namespace
}  // namespace halyard::test::faults
