// The station window's own cost: 16 simulated fixtures programming one board
// each, from the station window (HALYARD_AUTORUN, offscreen without a
// display) and from halyard-cli station, alternately, each against fresh
// simulators. The window reports the time from Start to its last board's
// end, the UI thread's CPU time over that time and its slowest repaint;
// halyard-cli station its own summary's seconds.
#include "bench/bench_images.h"
#include "bench/bench_table.h"
#include "bench/child_run.h"
#include "bench/prepared_run.h"
#include "bench/sim_fleet.h"
#include "bench/statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace halyard::bench {
namespace {

constexpr int kFixtures = 16;
constexpr const char* kRate = "921600";  // with a 32 MHz crystal
constexpr int kRounds = 3;
// Limit handed to the child runner for one program run, the window and the CLI alike.
constexpr double kGiveUpSeconds = 300;

// Defaults describe a failed run, so an early return needs no cleanup. The numbers mean something
// only when ok is true, since a failed run may have filled in some of them.
struct WindowRun {
    bool ok = false;
    double seconds = 0;
    double busyShare = 0;
    double slowestRepaintMs = 0;
};

// A number after `key` in `line`; nothing when the key is missing.
bool numberAfter(const std::string& line, const std::string& key, double& value)
{
    const std::size_t at = line.find(key);
    if (at == std::string::npos)
        return false;
    // atof stops at the first character that can't belong to a number, so "seconds=12.5
    // ui-busy=0.2" gives 12.5 for "seconds=". Text that isn't a number gives 0, still with a true
    // return.
    value = std::atof(line.c_str() + at + key.size());
    return true;
}

// Program name and round both go into the file name, so no two runs of one benchmark share a
// record: window-0.sqlite, cli-0.sqlite, window-1.sqlite.
std::string fileOf(const BenchImages& files, const char* name, int round)
{
    return files.folder + "/" + name + "-" + std::to_string(round) + ".sqlite";
}

WindowRun windowRun(const BenchImages& files, int round)
{
    WindowRun w;
    Sims sims;
    if (!startSims(sims, kFixtures, true))
        return w;
    std::string ports;
    for (const auto& sim : sims)
        ports += (ports.empty() ? "" : " ") + sim->port();
    // Fields are joined by "|" and the ports inside their field by spaces. Images, crystal, baud
    // and board count must match the arguments in cliRun, or the two times no longer compare.
    std::vector<std::string> env{"HALYARD_AUTORUN=app=" + files.app + "|nvds=" + files.nvds + "|data=" + files.data +
                                 "|data-address=" + kDataAddressText + "|crystal=32|baud=" + kRate +
                                 "|station-ports=" + ports + "|record=" + fileOf(files, "window", round) +
                                 "|boards=" + std::to_string(kFixtures)};
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        env.push_back("QT_QPA_PLATFORM=offscreen");
    // A double because numberAfter writes doubles. It stays 0 when no summary line arrives, which
    // fails the board count check below.
    double boards = 0;
    const auto onLine = [&](const std::string& line) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (line.rfind("halyard: station boards=", 0) != 0)
            return;
        numberAfter(line, "boards=", boards);
        numberAfter(line, "seconds=", w.seconds);
        numberAfter(line, "ui-busy=", w.busyShare);
        numberAfter(line, "slowest-repaint-ms=", w.slowestRepaintMs);
    };
    const ChildResult r = runReadingLines("halyard", {}, onLine, kGiveUpSeconds, env);
    // A clean exit isn't enough: 15 boards reported out of 16, or a missing time, also fails the
    // run.
    w.ok = r.exitStatus == 0 && static_cast<int>(boards) == kFixtures && w.seconds > 0;
    return w;
}

// halyard-cli station's own seconds (its summary's), 0 when it failed.
double cliRun(const BenchImages& files, int round)
{
    Sims sims;
    if (!startSims(sims, kFixtures, true))
        return 0;
    std::vector<std::string> args{"station", "--crystal", "32", "--baud", kRate, "--app", files.app, "--nvds",
                                  files.nvds, "--data", files.data, "--data-address", kDataAddressText,
                                  "--boards", std::to_string(kFixtures), "--record", fileOf(files, "cli", round),
                                  "--station", "bench", "--json"};
    const std::vector<std::string> ports = portArgs(sims);
    args.insert(args.end(), ports.begin(), ports.end());
    double seconds = 0;
    int passed = 0;
    const auto onLine = [&](const std::string& line) {
        // Matches the JSON as plain text, so a space after a colon would stop boards from being
        // counted.
        if (line.find("\"event\":\"board\"") != std::string::npos &&
            line.find("\"result\":\"passed\"") != std::string::npos)
            ++passed;
        if (line.find("\"event\":\"summary\"") != std::string::npos)
            numberAfter(line, "\"seconds\":", seconds);
    };
    const ChildResult r = runReadingLines("halyard-cli", args, onLine, kGiveUpSeconds);
    // 0 doubles as the failure value, which the caller tests with c > 0.
    return r.exitStatus == 0 && passed == kFixtures ? seconds : 0;
}

// Each conversion in the format must take a double, even for counts (hence %.0f). Unused arguments
// are ignored, and output beyond 199 characters is cut.
std::string text(const char* format, double a, double b = 0, double c = 0)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

}  // namespace

std::vector<BenchRow> runStationWindowBench(const BenchImages& files, bool quick)
{
    std::vector<double> window, cli, busy;
    double slowestRepaintMs = 0;
    bool ok = true;
    for (int round = 0; round < (quick ? 1 : kRounds); ++round) {
        const WindowRun w = windowRun(files, round);
        const double c = cliRun(files, round);
        // One failure sticks, though later rounds still run. The zeros it may push never reach a
        // result.
        ok = ok && w.ok && c > 0;
        window.push_back(w.seconds);
        cli.push_back(c);
        busy.push_back(w.busyShare);
        slowestRepaintMs = std::max(slowestRepaintMs, w.slowestRepaintMs);
    }
    const std::string fixtures = std::to_string(kFixtures) + " fixtures";
    // Must come before the ratio: past this point every CLI time is above 0, so the median can't
    // be a zero divisor.
    if (!ok)
        return {{"station window, " + fixtures + ": run time", "a run failed", "", "-", false, false}};
    // Above 1 means the window was slower: medians of 10.5 s and 10 s give 1.0500.
    const double ratio = median(window) / median(cli);
    const std::string rounds = text("medians of %.0f alternating runs", static_cast<double>(window.size()));
    return {
        {"station window, " + fixtures + " at once: Start to the last board's end",
         text("%.3f s / %.3f s = %.4f", median(window), median(cli), ratio),
         text("halyard-cli station %.3f s, ", median(cli)) + rounds, "-", true, true},
        {"  " + fixtures + ": UI thread busy (its CPU time over the run's)", text("%.1f %%", 100 * median(busy)),
         rounds, "-", true, true},
        {"  " + fixtures + ": slowest repaint of the station window", text("%.1f ms", slowestRepaintMs),
         "the longest of every run", "-", true, true},
    };
}

}  // namespace halyard::bench
