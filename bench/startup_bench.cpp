// Time from starting the halyard dialog to its window being shown. The
// program prints a marker line once its window is up when
// HALYARD_SHOWN_MARKER is set; without a display it runs on Qt's offscreen
// platform. Best of a few starts (the first one warms the file cache).
#include "bench/bench_table.h"
#include "bench/child_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace halyard::bench {
namespace {

constexpr double kShownLimitSeconds = 0.300;
constexpr double kGiveUpSeconds = 15;
constexpr int kStarts = 3;

}  // namespace

std::vector<BenchRow> runStartupBench(bool quick)
{
    std::vector<std::string> env{"HALYARD_SHOWN_MARKER=1"};
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        env.push_back("QT_QPA_PLATFORM=offscreen");
    double best = 0;
    bool seen = false;
    for (int i = 0; i < (quick ? 1 : kStarts); ++i) {
        const ChildResult r = runUntilMarker("halyard", {}, env, "halyard: shown", kGiveUpSeconds);
        if (!r.markerSeen)
            continue;
        best = seen ? std::min(best, r.wallSeconds) : r.wallSeconds;
        seen = true;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f ms (best of %d)", best * 1000, quick ? 1 : kStarts);
    return {{"halyard: start to window shown", seen ? buf : "no window", "-", "<= 300 ms",
             seen && best <= kShownLimitSeconds, seen}};
}

}  // namespace halyard::bench
