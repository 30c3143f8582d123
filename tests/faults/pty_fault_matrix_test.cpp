// A sampled fault matrix over the real serial port code: the standard run
// from image files through Start's checks, against halyard-sim processes on
// pseudo-terminals, with every fault kind at a spread of exchanges, plus the
// simulator killed (SIGKILL) or ended (SIGTERM) mid-run. Cells run side by
// side on their own threads, each with its own simulator; each must end
// within the time-outs' bound, and a success must come with the simulator's
// flash dump holding exactly the images.
#include "link/serial_port.h"
#include "protocol/command_channel.h"
#include "tests/faults/standard_run.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_process.h"
#include "images/image_files.h"
#include "images/start_checks.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halyard::test::faults {
namespace {

// Plays the standard run against one simulator process per cell and compares what the run reported
// with the flash the simulator dumped. A fault-free cell goes first, and its dump becomes the
// reference for the cells built from the plans. runAll starts the cells in batches of threads and
// joins them before it returns; only then does judge read their results, so the plain result
// fields need no lock, while the cancel flag, set during a run, is atomic. Inside a cell the order
// is fixed: files and simulator, Start's checks, the run itself, then stopping the simulator and
// reading its dump.
constexpr std::size_t kBaudRow = 8;  // 115200 baud with 16 MHz
// Cells that run at once; they mostly wait for time-outs, not for the CPU.
constexpr std::size_t kParallelCells = 6;
// A run may take its time-outs: a whole handshake, then two failing steps of
// at most three page waits each, and some slack for a loaded machine.
constexpr std::uint32_t kAcceptanceWindowMs = 100;
// The acceptance windows add 3 * 3 * 100 = 900 ms to a step; the page and completion waits count
// three times each.
constexpr std::uint32_t kWorstStepMs =
    3 * (kPageProgramTimeoutMs + 3 * kAcceptanceWindowMs + kCompletionTimeoutMs);
constexpr std::uint32_t kSlackMs = 10000;
// Used twice: runAll waits this long before it cancels a cell, and judge holds the cell's own
// measured time against it.
constexpr std::uint32_t kCellBoundMs = kHandshakeLimitMs + 2 * kWorstStepMs + kSlackMs;

// signalAtStatus and signal belong together: runInside arms the signal when signal is not 0, while
// judge expects it to have been sent when signalAtStatus is not empty.
struct PtyCellPlan {
    std::string name;
    // For example, "drop@0x45#10" hits the tenth frame with code 0x45, and a trailing "+" keeps
    // the fault on for the later ones too.
    std::vector<std::string> faults;  // --fault texts
    std::string signalAtStatus;       // send the signal when this status appears
    int signal = 0;
};

// One cell: its own folder, files, simulator, port and observer.
class PtyCell {
public:
    explicit PtyCell(PtyCellPlan plan) : plan(std::move(plan)) {}

    // The time is taken before the simulator is stopped, so its shutdown and the reading of the
    // dump do not count against the bound; writing the files, starting the simulator and Start's
    // checks do.
    void run()
    {
        const auto began = std::chrono::steady_clock::now();
        runInside();
        elapsedMs = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
        sim.stop();
        QFile f(dir.filePath("flash.dump"));
        // When the file cannot be opened, dump stays empty. That alone is no violation, since a
        // simulator ended by SIGKILL has no chance to write on exit; judge asks for a dump only
        // after a success.
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray data = f.readAll();
            dump = Bytes(data.begin(), data.end());
        }
    }

    PtyCellPlan plan;
    // Declared before sim and so destroyed after it: the folder with the image and dump files
    // outlasts the process object that uses them.
    QTemporaryDir dir;
    SimProcess sim;
    RecordingObserver observer;
    // Set by runAll from the test's thread while the cell's thread is running.
    std::atomic<bool> cancel{false};
    RunCounters counters;
    // The run gets a raw pointer to these images, and judge later takes the padded application
    // from them, so they must live as long as the cell.
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
    // Stays empty until the run has returned; an early exit from runInside leaves it empty and
    // fills setupError instead.
    std::optional<RunOutcome> outcome;
    std::string setupError;
    std::uint32_t elapsedMs = 0;
    std::optional<Bytes> dump;
    bool signalled = false;

private:
    // The stream is a temporary that closes at the end of its statement, so the bytes have left
    // its buffer before another reader gets the path.
    std::string writeFile(const char* name, const Bytes& bytes)
    {
        const std::string path = dir.filePath(name).toStdString();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    void runInside()
    {
        if (!dir.isValid()) {
            setupError = "no temporary folder";
            return;
        }
        // Building this list also writes old-flash.bin, so the file is there before the simulator
        // starts.
        std::vector<std::string> args{"--quiet", "--flash-dump", dir.filePath("flash.dump").toStdString(),
                                      "--flash-image", writeFile("old-flash.bin", standardOldFlash())};
        for (const std::string& f : plan.faults)
            args.insert(args.end(), {"--fault", f});
        if (!sim.start(args)) {
            setupError = "halyard-sim did not start";
            return;
        }
        RunRequest request;
        request.appPath = writeFile("app.bin", standardApp());
        request.nvdsPath = writeFile("config.nvds", standardNvds());
        request.dataPath = writeFile("data.bin", standardData());
        request.options.downloadApp = request.options.downloadNvds = request.options.downloadData = true;
        request.options.verify = request.options.flashLock = request.options.ota = true;
        // Must name the same address as kDataAddress, where standardPlacements looks for the data
        // image.
        request.dataAddressText = kDataAddressText;
        request.otaLoaderPath = writeFile("OTA.bin", standardOtaLoader());

        const ConnectionSettings connection = ConnectionSettings::fromTable(sim.port(), Crystal::Mhz16, kBaudRow);
        // Start's check uses a port and channel of its own, closed and destroyed before the run
        // opens the same device through a second CSerialPort.
        const PortTest testPort = [&] {
            CSerialPort port;
            CommandChannel channel(port, SteadyClock::instance(), observer, cancel);
            channel.setSettings(connection);
            const bool opened = channel.openAndStart(kBaudRateTable[kBaudRow].hostRate(Crystal::Mhz16));
            channel.close();
            return opened;
        };
        const std::optional<OperationOptions> options = PrepareRun(request, *images, testPort, observer);
        if (!options) {
            setupError = "Start refused the run";
            return;
        }

        // Armed only after Start's checks, so a status shown during them cannot set off the
        // signal.
        if (plan.signal != 0) {
            observer.onStatus = [this](const std::string& text) {
                // The whole text must match, so a reworded status message would leave the signal
                // unsent and judge would report the status as never reached. The flag limits it to
                // one signal even if the status is shown again.
                if (!signalled && text == plan.signalAtStatus) {
                    signalled = true;
                    ::kill(sim.pid(), plan.signal);
                }
            };
        }
        OperationInputs inputs;
        inputs.connection = connection;
        inputs.options = *options;
        inputs.images = images.get();
        inputs.counters = &counters;
        // Reads the NVDS file again from disk when the run asks for it; the path is copied into
        // the callback.
        inputs.reloadNvds = [path = request.nvdsPath](NvdsImage& nvds, IObserver& shown) {
            return LoadNvdsImage(nvds, path, shown);
        };
        inputs.saveSettings = [] {};
        CSerialPort port;
        IspOperation operation(port, SteadyClock::instance(), observer, cancel, std::move(inputs));
        outcome = operation.run().outcome;
        // judge looks at setupError first, so a port left open counts as a violation even after a
        // successful run.
        if (port.isOpen())
            setupError = "the run left its port open";
    }
};

// Empty when the cell kept the rules.
std::string judge(const PtyCell& cell, const std::optional<Bytes>& reference)
{
    // Comes before the test for a missing outcome, because a failed setup has none either and its
    // own text names the cause.
    if (!cell.setupError.empty())
        return cell.setupError;
    if (!cell.outcome)
        return "did not end";
    if (cell.elapsedMs > kCellBoundMs)
        return "took " + std::to_string(cell.elapsedMs) + " ms";
    // Without this, a plan whose status never shows up would pass as an ordinary clean success.
    if (!cell.plan.signalAtStatus.empty() && !cell.signalled)
        return "never reached \"" + cell.plan.signalAtStatus + "\"";
    const auto messages = cell.observer.messageTexts();
    const auto statuses = cell.observer.statuses;
    const bool saidSuccess = std::count(messages.begin(), messages.end(), texts::kOperationSuccessful) > 0;
    switch (*cell.outcome) {
    case RunOutcome::Succeeded:
        // Comparing the whole list also rejects a success that came with any other message.
        if (messages != std::vector<std::string>{texts::kOperationSuccessful})
            return "success without exactly one success message";
        if (!cell.dump)
            return "success without a flash dump to check";
        if (const std::string m = misplacedImage(*cell.dump, standardPlacements(cell.images->app)); !m.empty())
            return "success over wrong flash: " + m;
        // The clean cell has no reference yet. For the others every byte counts, including the gap
        // behind the OTA marker that the in-process matrix lets differ, so a new plan that makes
        // the marker be sent twice would show up here if its run succeeds.
        if (reference && *cell.dump != *reference)
            return "success over wrong flash: outside the images";
        return {};
    case RunOutcome::Failed:
        if (saidSuccess || messages.empty() || messages.back() != texts::kOperationFailed)
            return "failure not reported with \"Operation Failed!\"";
        return {};
    // A handshake end is recognised by its last status, not by a closing message as a failure is.
    case RunOutcome::NotConnected:
        if (saidSuccess || statuses.empty() || statuses.back() != texts::kNotConnected)
            return "handshake end without \"Device is not connection\"";
        return {};
    case RunOutcome::Cancelled:
        return "ended as cancelled although nobody cancelled";
    }
    return "unknown outcome";
}

// Runs the cells, kParallelCells at a time, each on its own QThread (the
// serial port needs one). A cell still running past the bound is cancelled
// and counted as a hang.
void runAll(std::vector<std::unique_ptr<PtyCell>>& cells, std::vector<std::string>& hangs)
{
    // A batch starts only when the one before has fully ended. With 19 cells the batches hold 6,
    // 6, 6 and 1, and cells that run into the handshake limit together cost that time once.
    for (std::size_t first = 0; first < cells.size(); first += kParallelCells) {
        std::vector<std::unique_ptr<QThread>> threads;
        for (std::size_t i = first; i < std::min(cells.size(), first + kParallelCells); ++i) {
            threads.emplace_back(QThread::create([cell = cells[i].get()] { cell->run(); }));
            threads.back()->start();
        }
        for (std::size_t i = 0; i < threads.size(); ++i) {
            // The waits follow one another, so a later cell gets the full bound counted from when
            // its turn comes, on top of the time spent on earlier ones. Its own elapsedMs, tested
            // in judge, catches an overrun this wait lets through.
            if (!threads[i]->wait(kCellBoundMs)) {
                hangs.push_back(cells[first + i]->plan.name);
                cells[first + i]->cancel = true;
                // Has no limit and relies on the run noticing cancel. The join is needed because a
                // QThread must not be destroyed while running, and the thread still uses the cell.
                threads[i]->wait();
            }
        }
    }
}

TEST(PtyFaultMatrix, SampledFaultsOverARealPortEndInTimeAndNeverSucceedOverWrongFlash)
{
    // The clean run first: its dump is the flash every success must leave.
    std::vector<std::unique_ptr<PtyCell>> clean;
    clean.push_back(std::make_unique<PtyCell>(PtyCellPlan{"clean", {}, {}, 0}));
    std::vector<std::string> hangs;
    runAll(clean, hangs);
    ASSERT_TRUE(hangs.empty());
    ASSERT_EQ(judge(*clean[0], std::nullopt), "");
    // judge also accepts a properly reported failure, so success is asserted separately. Together
    // the two checks guarantee that the dump read next exists.
    ASSERT_EQ(clean[0]->outcome, RunOutcome::Succeeded);
    const Bytes reference = *clean[0]->dump;

    // Every kind at a spread of exchanges: identification, erase, application
    // page, verify, OTA loader, data page, NVDS read-back, lock, reboot.
    // The handshake cells come first: they take the longest (the 20 s limit).
    const std::vector<PtyCellPlan> plans = {
        {"target silent: first baud switch", {"stop@0x34#1"}, {}, 0},
        {"status dropped once: baud switch at the working rate", {"drop@0x34#2"}, {}, 0},
        {"status dropped once: application page", {"drop@0x45#10"}, {}, 0},
        {"status dropped once: NVDS read", {"drop@0x46#2"}, {}, 0},
        {"status dropped once: lock", {"drop@0x48#1"}, {}, 0},
        {"status dropped for good: pages from the 10th", {"drop@0x45#10+"}, {}, 0},
        {"status dropped for good: addresses from the 5th", {"drop@0x3B#5+"}, {}, 0},
        {"CRC corrupted once: version", {"badcrc@0x36#1"}, {}, 0},
        {"CRC corrupted once: NVDS read", {"badcrc@0x46#2"}, {}, 0},
        {"noise: application verify", {"noise=5@0x47#2"}, {}, 0},
        {"noise: data page", {"noise=5@0x45#30"}, {}, 0},
        {"split, in time: flash id", {"split=8:5@0x38#1"}, {}, 0},
        {"split, too late: NVDS read", {"split=2:30@0x46#3"}, {}, 0},
        {"target silent: erase", {"stop@0x42#1"}, {}, 0},
        {"target silent: OTA loader page", {"stop@0x45#25"}, {}, 0},
        {"target silent: data page", {"stop@0x45#30"}, {}, 0},
        {"simulator killed: application page", {}, "Current is programming 10 page...", SIGKILL},
        {"simulator killed: data page", {}, "Current is programming Data 3 page...", SIGKILL},
        {"simulator ended: NVDS read", {}, "Current is reading NVDS 2 page...", SIGTERM},
    };
    // Held by pointer so that each cell keeps its address while the vector grows; the threads and
    // callbacks refer to it directly.
    std::vector<std::unique_ptr<PtyCell>> cells;
    for (const PtyCellPlan& plan : plans)
        cells.push_back(std::make_unique<PtyCell>(plan));
    const auto began = std::chrono::steady_clock::now();
    runAll(cells, hangs);
    const auto wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();

    OutcomeCounts counts;
    // A hung cell enters here by name and may be listed again with judge's verdict, but
    // counts.violations goes up once for it at most.
    std::vector<std::string> violations = hangs;
    for (const auto& cell : cells) {
        ++counts.cells;
        const std::string verdict = judge(*cell, reference);
        const char* ended = !cell->outcome                                     ? "no end"
                            : *cell->outcome == RunOutcome::Succeeded          ? "succeeded"
                            : *cell->outcome == RunOutcome::Failed             ? "failed"
                            : *cell->outcome == RunOutcome::NotConnected       ? "handshake ended"
                                                                               : "cancelled";
        std::cout << "  " << cell->plan.name << ": " << ended << " in " << cell->elapsedMs << " ms"
                  << (verdict.empty() ? "" : " - VIOLATION: " + verdict) << std::endl;
        if (!verdict.empty()) {
            ++counts.violations;
            violations.push_back(cell->plan.name + ": " + verdict);
            // A violating cell is left out of the outcome counts, so succeeded, failed, handshake
            // ended and violations add up to the number of cells. An empty verdict also implies an
            // outcome, which the lines below dereference.
            continue;
        }
        counts.succeeded += *cell->outcome == RunOutcome::Succeeded;
        counts.failed += *cell->outcome == RunOutcome::Failed;
        counts.handshakeEnded += *cell->outcome == RunOutcome::NotConnected;
    }
    std::cout << describeCounts("fault matrix over pty", counts) << " (wall time " << wallMs << " ms, bound "
              << kCellBoundMs << " ms per cell)" << std::endl;
    // Tests the list and not the counter, so a hang fails the test even if judge found nothing
    // wrong.
    EXPECT_TRUE(violations.empty()) << testing::PrintToString(violations);
    // Both endings must occur, or the sample would pass without having exercised recovery or
    // failure reporting.
    EXPECT_GT(counts.succeeded, 0);
    EXPECT_GT(counts.failed, 0);
}

}  // namespace
}  // namespace halyard::test::faults
