// Cancel and port close at random points of whole runs. The operation runs on
// a thread of its own that owns its serial port from its first open, as the
// window's worker does; the test thread cancels the run (alone, or together
// with closing the port as the window's Cancel does) or only closes the port,
// after a random delay. One halyard-sim, pacing the line at the host's rate,
// serves every run of a loop, so each run also shows that the interrupted one
// before it left the target ready for a new handshake.
//
// Every run must end within a generous bound; end as cancelled or failed, or
// as succeeded when the interruption came too late, and then over the right
// flash; leave its port closed; and never touch flash outside its areas.
// The delays come from a seeded generator: HALYARD_CANCEL_SEED=<number>
// replays a loop, and every failure names its seed.
#include "link/serial_port.h"
#include "operation/run_messages.h"
#include "tests/integration/run_harness.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace halyard {
namespace {

using test::Bytes;
using test::FlashModel;
using test::firstDifference;
using test::pagePattern;
using test::SimRunTest;
using test::withEntry;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr std::uint32_t kDefaultSeed = 20240611;
// Runs per loop. A run whose port is closed under it ends only after its
// exchange's time-out (2.8 s in the page loop), so few runs have it closed.
constexpr int kCancelRuns = 18;
constexpr int kCloseWithCancelEvery = 5;  // every fifth cancel also closes the port
constexpr int kCloseRuns = 5;
// Bound on one run, interrupted or not: far above the longest legitimate run
// (the 20 s handshake limit), so that only a hang reaches it.
constexpr int kRunBoundMs = 60000;
// Delays reach this far past the end of an uninterrupted run, so that some
// interruptions come too late.
constexpr double kDelaySpread = 1.15;

constexpr std::uint32_t kEntry = 0x000010D5;
constexpr std::uint32_t kAppAddress = 0x1100;
constexpr std::uint32_t kDataAddress = 0x20000;
const char kDataAddressText[] = "0x20000";
// With an NVDS image the application's plan erases sectors 0 to 15.
constexpr std::uint32_t kPlanSectors = 16;

std::uint32_t loopSeed()
{
    const char* text = std::getenv("HALYARD_CANCEL_SEED");
    if (!text || !*text)
        return kDefaultSeed;
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

// What the test thread does to a run, and when.
enum class Interruption { None, Cancel, CancelAndClose, Close };

const char* name(Interruption what)
{
    static const char* const names[] = {"nothing", "cancel", "cancel and close", "close"};
    return names[static_cast<int>(what)];
}

struct Plan {
    Interruption what = Interruption::None;
    Ms delay{0};
    bool fromConnection = false;  // the delay counts from the end of the handshake, not the start
};

// The run's reports, each status marked with whether the test thread had
// already interrupted the run by then; the test thread also watches for the
// connection.
class ThreadObserver : public test::RunObserver {
public:
    void setStatus(const std::string& text) override
    {
        afterInterruption.push_back(interrupted.load(std::memory_order_acquire));
        RunObserver::setStatus(text);
    }
    void runConnected() override
    {
        RunObserver::runConnected();
        connectedAt = Clock::now();
        isConnected.store(true, std::memory_order_release);
    }

    // Index of the first status shown after the interruption; size when none was.
    std::size_t firstStatusAfterInterruption() const
    {
        return static_cast<std::size_t>(std::find(afterInterruption.begin(), afterInterruption.end(), true) -
                                        afterInterruption.begin());
    }

    std::atomic<bool> interrupted{false};  // set by the test thread once its cancel or close is in place
    std::vector<bool> afterInterruption;   // one per status
    Clock::time_point connectedAt;         // written before isConnected is set
    std::atomic<bool> isConnected{false};
};

// Statuses that the run shows right after looking at the cancel flag.
bool followsCancelCheck(const std::string& status)
{
    return status.rfind("Current is programming ", 0) == 0 || status.rfind("Current is reading NVDS ", 0) == 0;
}

// One run on its own thread and how it ended.
struct RunRecord {
    ThreadObserver observer;
    RunCounters counters;
    int settingsSaved = 0;
    std::atomic<bool> cancel{false};
    RunOutcome outcome = RunOutcome::NotConnected;
    bool portLeftOpen = false;
    Clock::time_point startedAt;
    Clock::time_point endedAt;

    long long connectedAfterMs() const
    {
        return std::chrono::duration_cast<Ms>(observer.connectedAt - startedAt).count();
    }
    long long lastedMs() const { return std::chrono::duration_cast<Ms>(endedAt - startedAt).count(); }
};

// Messages that a step shows when its exchange fails. A run whose port was
// closed under it may show one of them; a data step that sees a cancel fails
// and shows its own.
const std::set<std::string> kStepMessages{texts::kReadVersionFailed, texts::kReadChipIdFailed,
                                          texts::kReadFlashIdFailed, texts::kDataDownloadFailed};

struct Tally {
    int cancelled = 0;
    int succeeded = 0;
    int failed = 0;
    int notConnected = 0;

    void count(RunOutcome outcome)
    {
        switch (outcome) {
        case RunOutcome::Cancelled: ++cancelled; break;
        case RunOutcome::Succeeded: ++succeeded; break;
        case RunOutcome::Failed: ++failed; break;
        case RunOutcome::NotConnected: ++notConnected; break;
        }
    }
    void print(const char* loop, std::uint32_t seed) const
    {
        std::printf("[ outcomes ] %s, seed %u: %d cancelled, %d succeeded, %d failed, %d not connected\n", loop, seed,
                    cancelled, succeeded, failed, notConnected);
    }
};

class RunCancelIntegration : public SimRunTest {
protected:
    void SetUp() override
    {
        SimRunTest::SetUp();
        // The line paced at 115200 baud: a whole run takes most of a second,
        // most of it in the pages.
        startSim({"--wire-model"});
        useApp(app);
        useNvds(nvds);
        useData(data, kDataAddressText);
        ASSERT_TRUE(prepare()) << (observer.messages.empty() ? "" : observer.messages.back().text);

        FlashModel model(oldFlash);
        model.erase(0x0, kPlanSectors);
        model.program(kAppAddress, app);
        model.erase(kDataAddress, dataSectors());
        model.program(kDataAddress, data);
        model.erase(0x0, 1);
        model.program(0x0, nvds);
        expectedFlash = model.bytes();
    }

    std::uint32_t dataSectors() const
    {
        return static_cast<std::uint32_t>((data.size() + kSectorSize - 1) / kSectorSize);
    }

    std::unique_ptr<RunRecord> runOnThread(const Plan& plan);
    // The run ended as it may after the plan, and the flash agrees.
    void expectEndedWell(const RunRecord& run, Interruption what, const Bytes& flash);
    // An uninterrupted run, which must succeed over the right flash.
    std::unique_ptr<RunRecord> cleanRun(const std::string& dumpName);

    // Where the flash may differ from the old contents after any run.
    std::string differenceOutsideAreas(const Bytes& flash) const;

    const Bytes app = withEntry(pagePattern(4 * 1024 + 100, 5), kEntry);
    const Bytes nvds = pagePattern(600, 2);
    const Bytes data = pagePattern(2 * 1024 + 60, 3);
    Bytes expectedFlash;
    std::uint32_t seed = loopSeed();
};

std::unique_ptr<RunRecord> RunCancelIntegration::runOnThread(const Plan& plan)
{
    auto record = std::make_unique<RunRecord>();
    RunRecord& r = *record;
    CSerialPort port;
    OperationInputs inputs = operationInputs(r.counters, r.settingsSaved);
    std::atomic<bool> ended{false};
    // The thread opens the port and so owns it; everything it touches is
    // done before it sets `ended`.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        {
            IspOperation operation(port, SteadyClock::instance(), r.observer, r.cancel, std::move(inputs));
            r.outcome = operation.run().outcome;
        }
        r.endedAt = Clock::now();
        ended.store(true, std::memory_order_release);
    }));

    r.startedAt = Clock::now();
    thread->start();
    if (plan.what != Interruption::None) {
        Clock::time_point from = r.startedAt;
        if (plan.fromConnection) {
            const auto bound = r.startedAt + Ms(kRunBoundMs);
            while (!r.observer.isConnected.load(std::memory_order_acquire) &&
                   !ended.load(std::memory_order_acquire) && Clock::now() < bound)
                std::this_thread::sleep_for(Ms(1));
            if (r.observer.isConnected.load(std::memory_order_acquire))
                from = r.observer.connectedAt;
        }
        std::this_thread::sleep_until(from + plan.delay);
        if (plan.what != Interruption::Close)
            r.cancel.store(true, std::memory_order_release);
        if (plan.what != Interruption::Cancel)
            port.close();  // from this thread only a request; the run's thread closes it
        r.observer.interrupted.store(true, std::memory_order_release);
    }

    if (!thread->wait(QDeadlineTimer(kRunBoundMs))) {
        ADD_FAILURE() << "the run hangs: not ended " << kRunBoundMs << " ms after the test thread's " << name(plan.what)
                      << " (seed " << seed << ")";
        r.cancel.store(true, std::memory_order_release);
        port.close();
        if (!thread->wait(QDeadlineTimer(kRunBoundMs))) {
            std::fprintf(stderr, "the run does not end even when cancelled (seed %u)\n", seed);
            std::abort();  // the thread still uses this frame's objects
        }
    }
    // Qt's own wait is invisible to ThreadSanitizer; this load orders the run's writes before ours.
    EXPECT_TRUE(ended.load(std::memory_order_acquire));
    r.portLeftOpen = port.isOpen();
    return record;
}

std::string RunCancelIntegration::differenceOutsideAreas(const Bytes& flash) const
{
    if (flash.size() != oldFlash.size())
        return firstDifference(oldFlash, flash);
    Bytes outside = flash;
    const auto keepOld = [&](std::uint32_t address, std::uint32_t sectors) {
        const auto from = static_cast<std::ptrdiff_t>(address);
        const auto to = static_cast<std::ptrdiff_t>(address + sectors * kSectorSize);
        std::copy(oldFlash.begin() + from, oldFlash.begin() + to, outside.begin() + from);
    };
    keepOld(0x0, kPlanSectors);
    keepOld(kDataAddress, dataSectors());
    return firstDifference(oldFlash, outside);
}

void RunCancelIntegration::expectEndedWell(const RunRecord& run, Interruption what, const Bytes& flash)
{
    const test::RunObserver& o = run.observer;
    EXPECT_FALSE(run.portLeftOpen) << "the run left its port open";
    EXPECT_EQ(o.ended, std::vector<RunOutcome>{run.outcome});
    ASSERT_FALSE(o.statuses.empty());
    const std::vector<std::string> messages = o.messageTexts();

    // A status shown after the interruption was in place is followed by a
    // cancel check or an exchange over the closed port before the run can
    // succeed: only the final status may come after it then. A cancel ends
    // the run at its next check, so no status that follows a check comes
    // after it; a closed port fails the next exchange, which ends the pass.
    const std::size_t first = run.observer.firstStatusAfterInterruption();
    for (std::size_t i = first + 1; i < o.statuses.size(); ++i) {
        if (what == Interruption::Close) {
            EXPECT_EQ(i, o.statuses.size() - 1) << "the run went on over the closed port: " << o.statuses[i];
        } else {
            EXPECT_FALSE(followsCancelCheck(o.statuses[i])) << "the run went on after the cancel: " << o.statuses[i];
        }
    }
    if (run.outcome == RunOutcome::Succeeded) {
        EXPECT_GE(first + 1, o.statuses.size()) << "succeeded although interrupted before: " << o.statuses[first];
    }

    switch (run.outcome) {
    case RunOutcome::Succeeded:
        EXPECT_EQ(messages, std::vector<std::string>{texts::kOperationSuccessful});
        EXPECT_EQ(o.statuses.back().rfind("This operation has finished successfully, Total elapsed time is ", 0), 0u)
            << o.statuses.back();
        EXPECT_EQ(run.counters.passCount, 1u);
        EXPECT_EQ(run.counters.failedPassCount, 0u);
        EXPECT_EQ(run.settingsSaved, 1);
        EXPECT_EQ(firstDifference(expectedFlash, flash), "") << "a run reported success over the wrong flash";
        return;

    case RunOutcome::Cancelled:
        EXPECT_NE(what, Interruption::Close) << "nobody cancelled this run";
        EXPECT_EQ(o.statuses.back(), texts::kNotConnected);
        EXPECT_EQ(run.counters.passCount, 0u);
        EXPECT_EQ(run.counters.failedPassCount, 0u);
        EXPECT_EQ(run.settingsSaved, 0);
        if (what == Interruption::Cancel) {
            // Without a closed port no exchange fails; only the data step
            // reports the cancel it sees in its page loop as its failure.
            const auto shown = std::find(o.events.begin(), o.events.end(),
                                         std::string("message: ") + texts::kDataDownloadFailed);
            if (shown == o.events.end()) {
                EXPECT_EQ(messages, std::vector<std::string>{});
            } else {
                EXPECT_EQ(messages, std::vector<std::string>{texts::kDataDownloadFailed});
                ASSERT_NE(shown, o.events.begin());
                const std::string& before = *(shown - 1);
                EXPECT_TRUE(before == std::string("status: ") + texts::kVerifying ||
                            before.rfind("status: Current is programming Data ", 0) == 0)
                    << "the data step's message after " << before;
            }
        } else {
            EXPECT_LE(messages.size(), 1u);
            for (const std::string& m : messages)
                EXPECT_TRUE(kStepMessages.count(m)) << "unexpected message " << m;
        }
        break;

    case RunOutcome::Failed:
        EXPECT_EQ(what, Interruption::Close) << "a run that kept its port failed";
        EXPECT_EQ(o.statuses.back(), texts::kFinishedFailed);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), texts::kOperationFailed);
        EXPECT_LE(messages.size(), 2u);
        if (messages.size() == 2) {
            EXPECT_TRUE(kStepMessages.count(messages.front())) << "unexpected message " << messages.front();
        }
        EXPECT_EQ(run.counters.passCount, 1u);
        EXPECT_EQ(run.counters.failedPassCount, 1u);
        EXPECT_EQ(run.settingsSaved, 0);
        break;

    case RunOutcome::NotConnected:
        EXPECT_EQ(what, Interruption::Close) << "a run that kept its port did not connect";
        EXPECT_EQ(o.statuses.back(), texts::kNotConnected);
        EXPECT_EQ(run.counters.passCount, 0u);
        break;
    }
    EXPECT_EQ(differenceOutsideAreas(flash), "") << "an interrupted run wrote outside its areas";
}

std::unique_ptr<RunRecord> RunCancelIntegration::cleanRun(const std::string& dumpName)
{
    auto run = runOnThread({});
    EXPECT_EQ(run->outcome, RunOutcome::Succeeded) << "after the interrupted runs (seed " << seed << ")";
    expectEndedWell(*run, Interruption::None, liveFlash(dumpName));
    EXPECT_TRUE(run->observer.isConnected.load());
    return run;
}

TEST_F(RunCancelIntegration, CancelAtRandomPointsEndsEveryRunAndTheNextRunWorks)
{
    SCOPED_TRACE("seed " + std::to_string(seed) + " (HALYARD_CANCEL_SEED)");
    // An uninterrupted run first: it measures how long a run takes here.
    const long long runMs = cleanRun("flash-first.bin")->lastedMs();
    ASSERT_FALSE(HasFailure());

    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delayMs(0, static_cast<long long>(runMs * kDelaySpread));
    Tally tally;
    for (int i = 0; i < kCancelRuns; ++i) {
        // Some cancels close the port as well, as the window's Cancel does.
        const Plan plan{i % kCloseWithCancelEvery == kCloseWithCancelEvery - 1 ? Interruption::CancelAndClose
                                                                               : Interruption::Cancel,
                        Ms(delayMs(random))};
        SCOPED_TRACE("run " + std::to_string(i) + ": " + name(plan.what) + " after " +
                     std::to_string(plan.delay.count()) + " ms of about " + std::to_string(runMs));
        const auto run = runOnThread(plan);
        EXPECT_TRUE(run->outcome == RunOutcome::Cancelled || run->outcome == RunOutcome::Succeeded);
        expectEndedWell(*run, plan.what, liveFlash("flash-" + std::to_string(i) + ".bin"));
        tally.count(run->outcome);
    }
    tally.print("cancel", seed);

    // The target still takes a whole run after whatever the last one left.
    cleanRun("flash-last.bin");
}

TEST_F(RunCancelIntegration, CloseFromAnotherThreadWhileBytesFlowEndsEveryRun)
{
    SCOPED_TRACE("seed " + std::to_string(seed) + " (HALYARD_CANCEL_SEED)");
    const auto first = cleanRun("flash-first.bin");
    ASSERT_FALSE(HasFailure());
    // The close comes after the handshake: one during it either waits out the
    // 20 s handshake limit or is undone by the switch to the working rate.
    const long long pageMs = first->lastedMs() - first->connectedAfterMs();

    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delayMs(0, static_cast<long long>(pageMs * kDelaySpread));
    Tally tally;
    for (int i = 0; i < kCloseRuns; ++i) {
        const Plan plan{Interruption::Close, Ms(delayMs(random)), true};
        SCOPED_TRACE("run " + std::to_string(i) + ": close " + std::to_string(plan.delay.count()) +
                     " ms after the handshake, of about " + std::to_string(pageMs));
        const auto run = runOnThread(plan);
        EXPECT_TRUE(run->outcome == RunOutcome::Failed || run->outcome == RunOutcome::NotConnected ||
                    run->outcome == RunOutcome::Succeeded);
        expectEndedWell(*run, plan.what, liveFlash("flash-" + std::to_string(i) + ".bin"));
        tally.count(run->outcome);
    }
    tally.print("close", seed);

    cleanRun("flash-last.bin");
}

}  // namespace
}  // namespace halyard
