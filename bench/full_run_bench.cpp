// A whole programming run (64 KiB application with verify, 4 KiB NVDS with
// read-back, 120 KiB data image) through IspOperation over the real serial
// port against halyard-sim: without pacing beside the 1 ms / 5 ms polling
// reference, and with the simulator's wire model against the ideal time of
// the bytes exchanged and the chip's busy times.
#include "bench/bench_images.h"
#include "bench/bench_table.h"
#include "bench/counting_link.h"
#include "bench/polling_link.h"
#include "bench/prepared_run.h"
#include "link/serial_port.h"
#include "tests/support/sim_process.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace halyard::bench {
namespace {

// Fixed pauses of the handshake that no host can shorten: the DTR pulse
// before the first sync byte (3 x 10 ms) and the 10 ms after it.
constexpr double kHandshakePausesSeconds = 0.040;

struct LineSetting {
    std::uint32_t rate;
    Crystal crystal;
    std::size_t row;  // baud-table row for that crystal
};
constexpr LineSetting kFastLine{921600, Crystal::Mhz32, 13};
constexpr LineSetting kWireLines[] = {
    {115200, Crystal::Mhz16, 8},
    {921600, Crystal::Mhz32, 13},
    {1382400, Crystal::Mhz32, 14},
};

struct RunFigures {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double wireSeconds = 0;
    double chipSeconds = 0;
    double answerWaitUs = 0;  // medians over the page frames
    double turnaroundUs = 0;
};

double cpuNow()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

RunFigures runOnce(ILink& base, const std::string& port, const LineSetting& line, PreparedRun& prepared)
{
    CountingLink link(base);
    RunFigures f;
    const double cpu0 = cpuNow();
    const auto t0 = std::chrono::steady_clock::now();
    f.ok = runPrepared(link, port, line.crystal, line.row, prepared);
    f.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.cpuSeconds = cpuNow() - cpu0;
    f.wireSeconds = link.wireSeconds();
    using Us = std::chrono::duration<double, std::micro>;
    f.answerWaitUs = Us(link.medianAnswerWait()).count();
    f.turnaroundUs = Us(link.medianTurnaround()).count();
    f.chipSeconds = (link.programFrames() * kPageProgramMs + link.erasedSectors() * kSectorEraseMs +
                     link.verifies() * kVerifyMs) / 1000.0;
    return f;
}

// One run against a fresh simulator; polling wraps the port in PollingLink.
RunFigures runAgainstSim(const LineSetting& line, bool wire, bool polling, PreparedRun& prepared)
{
    test::SimProcess sim;
    if (!sim.start(benchSimArgs(line.crystal == Crystal::Mhz32, wire)))
        return {};
    CSerialPort port;
    if (!polling)
        return runOnce(port, sim.port(), line, prepared);
    PollingLink slow(port);
    return runOnce(slow, sim.port(), line, prepared);
}

std::string text(const char* format, double a, double b = 0, double c = 0, double d = 0)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}

}  // namespace

std::vector<BenchRow> runFullRunBench(const BenchImages& files, bool quick)
{
    std::vector<BenchRow> rows;
    PreparedRun prepared = prepareBenchRun(files);
    if (!prepared.ok) {
        rows.push_back({"full run", "Start's checks failed: " + prepared.message, "", "", false, false});
        return rows;
    }
    const RunFigures fast = runAgainstSim(kFastLine, false, false, prepared);
    const RunFigures slow = runAgainstSim(kFastLine, false, true, prepared);
    const double pages = kPagesPerRun;
    const double speedup = fast.ok && fast.wallSeconds > 0 ? slow.wallSeconds / fast.wallSeconds : 0;
    rows.push_back({"full run, no pacing: wall time",
                    fast.ok ? text("%.3f s", fast.wallSeconds) : "run failed",
                    slow.ok ? text("%.3f s polling", slow.wallSeconds) : "polling run failed", ">= 5x faster",
                    fast.ok && slow.ok && speedup >= 5, fast.ok && slow.ok});
    rows.push_back({"full run, no pacing: speed-up over polling", text("%.1fx", speedup), "1.0x", ">= 5x",
                    fast.ok && slow.ok && speedup >= 5});
    const double cpuPerPageUs = fast.cpuSeconds / pages * 1e6;
    rows.push_back({"full run, no pacing: host CPU time",
                    text("%.3f s = %.0f us/page", fast.cpuSeconds, cpuPerPageUs),
                    text("%.3f s = %.0f us/page polling", slow.cpuSeconds, slow.cpuSeconds / pages * 1e6),
                    "< 100 us/page", fast.ok && cpuPerPageUs < 100});

    for (const LineSetting& line : kWireLines) {
        if (quick && line.rate != kFastLine.rate)
            continue;
        const RunFigures r = runAgainstSim(line, true, false, prepared);
        const double ideal = r.wireSeconds + r.chipSeconds + kHandshakePausesSeconds;
        const double efficiency = r.ok && r.wallSeconds > 0 ? ideal / r.wallSeconds : 0;
        // Information only: no host reaches the wire's ideal over a pty (the
        // floor benchmark is the reference that has a target).
        rows.push_back({text("full run, wire model %.0f baud: ideal / measured", line.rate),
                        r.ok ? text("%.3f s, %.1f%%", r.wallSeconds, efficiency * 100) : "run failed",
                        text("ideal %.3f s (line %.3f + chip %.3f + handshake %.3f)", ideal, r.wireSeconds,
                             r.chipSeconds, kHandshakePausesSeconds),
                        "-", r.ok, r.ok});
        // Where the time beyond the ideal goes, per page (a diagnosis, no target).
        const double pageIdealUs = (CountingLink::kPageFrameBytes + 1) * CountingLink::kBitsPerByte / line.rate * 1e6 +
                                   kPageProgramMs * 1000.0;
        rows.push_back({text("  per page at %.0f baud: answer wait / host turn-around", line.rate),
                        text("%.0f us / %.0f us (medians)", r.answerWaitUs, r.turnaroundUs),
                        text("%.0f us line + program / 0 us", pageIdealUs), "-", true, r.ok});
    }
    return rows;
}

}  // namespace halyard::bench
