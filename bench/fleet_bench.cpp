// Many simulated targets at once, the wire model on so that the targets set
// the pace. `program`: one halyard-cli with a --port per target. `station`:
// one halyard-cli station with a fixture per target, a new board inserted in
// a fixture as soon as its board before is done (the fixture stays empty for
// the simulated swap's 400 ms). For each: image bytes per second of wall time
// against one target, halyard-cli's CPU per board and peak memory, and the
// simulators' CPU beside it. The simulators sleep until each answer is due
// (--wire-spin-us 0) at every size, one target included: spinning 64 of them
// would measure the simulators, not the host.
#include "bench/bench_images.h"
#include "bench/bench_table.h"
#include "bench/child_run.h"
#include "bench/prepared_run.h"
#include "bench/sim_fleet.h"
#include "tests/support/sim_process.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace halyard::bench {
namespace {

constexpr const char* kFleetRate = "921600";  // with a 32 MHz crystal
constexpr long kMemoryLimitKiB = 40 * 1024;
constexpr int kStationBoardsPerFixture = 2;
constexpr double kChildTimeoutSeconds = 600;

struct FleetRun {
    bool ok = false;
    int boards = 0;
    double wallSeconds = 0;
    double bytesPerSecond = 0;
    double hostCpuSeconds = 0;
    double simCpuSeconds = 0;
    long maxRssKiB = 0;
};

std::vector<std::string> runArgs(const char* command, const BenchImages& files, const Sims& sims)
{
    std::vector<std::string> args{command, "--crystal", "32", "--baud", kFleetRate, "--app", files.app,
                                  "--nvds", files.nvds, "--data", files.data, "--data-address", kDataAddressText};
    const std::vector<std::string> ports = portArgs(sims);
    args.insert(args.end(), ports.begin(), ports.end());
    return args;
}

FleetRun finish(const ChildResult& r, int boards, const Sims& sims)
{
    FleetRun f;
    f.ok = r.started && r.exitStatus == 0;
    f.boards = boards;
    f.wallSeconds = r.wallSeconds;
    f.bytesPerSecond = r.wallSeconds > 0 ? static_cast<double>(kImageBytes) * boards / r.wallSeconds : 0;
    f.hostCpuSeconds = r.cpuSeconds;
    f.simCpuSeconds = simsCpu(sims);
    f.maxRssKiB = r.maxRssKiB;
    return f;
}

FleetRun programAtOnce(int targets, const BenchImages& files)
{
    Sims sims;
    if (!startSims(sims, targets, false))
        return {};
    return finish(runChild("halyard-cli", runArgs("program", files, sims)), targets, sims);
}

FleetRun stationAtOnce(int fixtures, const BenchImages& files)
{
    Sims sims;
    if (!startSims(sims, fixtures, true))
        return {};
    std::map<std::string, test::SimProcess*> byPort;
    std::map<std::string, int> done;
    for (const auto& sim : sims)
        byPort[sim->port()] = sim.get();
    const int boards = fixtures * kStationBoardsPerFixture;
    std::vector<std::string> args = runArgs("station", files, sims);
    args.insert(args.end(), {"--boards", std::to_string(boards), "--record", files.folder + "/fleet-" +
                             std::to_string(fixtures) + ".sqlite", "--station", "bench", "--json"});
    bool allPassed = true;
    int seen = 0;
    // The operator: a board's event in, the next board into that fixture.
    const auto onLine = [&](const std::string& line) {
        if (line.find("\"event\":\"board\"") == std::string::npos)
            return;
        ++seen;
        allPassed = allPassed && line.find("\"result\":\"passed\"") != std::string::npos;
        const std::size_t at = line.find("\"port\":\"");
        if (at == std::string::npos)
            return;
        const std::string port = line.substr(at + 8, line.find('"', at + 8) - at - 8);
        if (++done[port] < kStationBoardsPerFixture && byPort.count(port))
            byPort[port]->command("insert");
    };
    FleetRun f = finish(runReadingLines("halyard-cli", args, onLine, kChildTimeoutSeconds), boards, sims);
    f.ok = f.ok && allPassed && seen == boards;
    return f;
}

std::string text(const char* format, double a, double b = 0, double c = 0)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// The rows of one command over its sizes: bytes per second against one
// target, CPU per board (host and simulators), peak memory.
void addRows(std::vector<BenchRow>& rows, const std::string& command, const std::vector<int>& sizes,
             const std::function<FleetRun(int)>& run)
{
    const FleetRun one = run(1);
    const std::string what = "halyard-cli " + command;
    rows.push_back({what + ", 1 target at " + kFleetRate + " baud (wire model): bytes/s",
                    one.ok ? text("%.0f B/s", one.bytesPerSecond) : "run failed", "-", "-", one.ok, one.ok});
    for (int n : sizes) {
        const FleetRun many = run(n);
        const double ratio = one.bytesPerSecond > 0 ? many.bytesPerSecond / one.bytesPerSecond : 0;
        const double needed = n == 8 ? 7 : n == 64 ? 56 : 0;
        const std::string size = std::to_string(n) + " targets";
        rows.push_back({what + ", " + size + " at once: bytes/s",
                        many.ok ? text("%.0f B/s = %.2fx", many.bytesPerSecond, ratio) : "run failed",
                        text("%.0f B/s 1 target", one.bytesPerSecond),
                        needed > 0 ? text(">= %.0fx", needed) : "-", many.ok && ratio >= needed, many.ok});
        rows.push_back({"  " + size + ": CPU per board, host / simulators",
                        text("%.0f ms / %.0f ms", many.hostCpuSeconds / many.boards * 1000,
                             many.simCpuSeconds / many.boards * 1000),
                        text("%.0f ms / %.0f ms 1 target", one.hostCpuSeconds / one.boards * 1000,
                             one.simCpuSeconds / one.boards * 1000),
                        "-", true, many.ok});
        const bool memoryTarget = n == 64;
        rows.push_back({"  " + size + ": halyard-cli peak memory", text("%.1f MB", many.maxRssKiB / 1024.0),
                        text("%.1f MB 1 target", one.maxRssKiB / 1024.0), memoryTarget ? "< 40 MB" : "-",
                        many.ok && (!memoryTarget || (many.maxRssKiB > 0 && many.maxRssKiB < kMemoryLimitKiB)),
                        many.ok});
    }
}

}  // namespace

std::vector<BenchRow> runFleetBench(const BenchImages& files, bool quick)
{
    std::vector<BenchRow> rows;
    const std::vector<int> sizes = quick ? std::vector<int>{8} : std::vector<int>{4, 8, 16, 32, 64};
    addRows(rows, "program", sizes, [&](int n) { return programAtOnce(n, files); });
    const std::vector<int> stationSizes = quick ? std::vector<int>{4} : std::vector<int>{16, 32, 64};
    addRows(rows, "station", stationSizes, [&](int n) { return stationAtOnce(n, files); });
    return rows;
}

}  // namespace halyard::bench
