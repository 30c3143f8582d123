// Several simulated targets programmed at once by halyard-cli (one --port
// each), with the wire model on so that the targets set the pace: aggregate
// image bytes per second for 1, 4 and 8 targets, and the peak memory of
// halyard-cli for one target and for eight.
#include "bench/bench_images.h"
#include "bench/bench_table.h"
#include "bench/child_run.h"
#include "tests/support/sim_process.h"

#include <cstdio>
#include <memory>

namespace halyard::bench {
namespace {

constexpr const char* kFleetRate = "921600";  // with a 32 MHz crystal
constexpr long kMemoryLimitKiB = 40 * 1024;

struct FleetRun {
    bool ok = false;
    double bytesPerSecond = 0;
    long maxRssKiB = 0;
};

FleetRun programAtOnce(int targets, const BenchImages& files)
{
    std::vector<std::unique_ptr<test::SimProcess>> sims;
    std::vector<std::string> args{"program", "--crystal", "32", "--baud", kFleetRate, "--app", files.app,
                                  "--nvds", files.nvds, "--data", files.data, "--data-address", kDataAddressText};
    for (int i = 0; i < targets; ++i) {
        auto sim = std::make_unique<test::SimProcess>();
        if (!sim->start({"--quiet", "--crystal", "32", "--wire-model", "--page-program-ms", "1", "--erase-ms", "5",
                         "--verify-ms", "2"}))
            return {};
        args.insert(args.end(), {"--port", sim->port()});
        sims.push_back(std::move(sim));
    }
    const ChildResult r = runChild("halyard-cli", args);
    FleetRun f;
    f.ok = r.started && r.exitStatus == 0;
    f.bytesPerSecond = r.wallSeconds > 0 ? static_cast<double>(kImageBytes) * targets / r.wallSeconds : 0;
    f.maxRssKiB = r.maxRssKiB;
    return f;
}

std::string text(const char* format, double a, double b = 0)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

}  // namespace

std::vector<BenchRow> runFleetBench(const BenchImages& files, bool quick)
{
    std::vector<BenchRow> rows;
    const FleetRun one = programAtOnce(1, files);
    rows.push_back({std::string("halyard-cli, 1 target at ") + kFleetRate + " baud (wire model): bytes/s",
                    one.ok ? text("%.0f B/s", one.bytesPerSecond) : "run failed", "-", "-", one.ok, one.ok});
    rows.push_back({"halyard-cli peak memory, 1 target", text("%.1f MB", one.maxRssKiB / 1024.0), "-", "< 40 MB",
                    one.ok && one.maxRssKiB > 0 && one.maxRssKiB < kMemoryLimitKiB});
    for (int targets : {4, 8}) {
        if (quick && targets != 8)
            continue;
        const FleetRun many = programAtOnce(targets, files);
        const double ratio = one.bytesPerSecond > 0 ? many.bytesPerSecond / one.bytesPerSecond : 0;
        const double needed = targets == 8 ? 7 : 0;
        rows.push_back({"halyard-cli, " + std::to_string(targets) + " targets at once: bytes/s",
                        many.ok ? text("%.0f B/s = %.2fx", many.bytesPerSecond, ratio) : "run failed",
                        text("%.0f B/s 1 target", one.bytesPerSecond),
                        needed > 0 ? ">= 7x" : "-", many.ok && ratio >= needed, many.ok});
        if (targets == 8)
            rows.push_back({"halyard-cli peak memory, 8 targets", text("%.1f MB", many.maxRssKiB / 1024.0),
                            text("%.1f MB 1 target", one.maxRssKiB / 1024.0), "-", many.ok});
    }
    return rows;
}

}  // namespace halyard::bench
