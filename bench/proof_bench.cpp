// What proving a board costs: the benchmark's full run (64 KiB application
// with verify, 4 KiB NVDS with its read-back, 120 KiB data image) as a
// station's board runs it, with the read-back of every written byte (`all`)
// and of what nothing else proved (`written`), beside the same board without
// a proof, each against a fresh halyard-sim with the wire model at 921600
// baud. The read-back's ideal is the wire time of the bytes it adds both ways
// (its SetAddress and ReadData frames and their answers, 10 bits a byte):
// the wire model charges a ReadData no busy time, so that is all a perfect
// host would spend. The added time should come within 5 % of it.
#include "bench/bench_images.h"
#include "bench/bench_table.h"
#include "bench/counting_link.h"
#include "bench/prepared_run.h"
#include "link/serial_port.h"
#include "tests/support/sim_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace halyard::bench {
namespace {

constexpr std::uint32_t kRate = 921600;
constexpr std::size_t kRow = 13;  // 921600 baud with the 32 MHz crystal
constexpr double kTargetRatio = 1.05;

struct Measured {
    bool ok = false;
    double wallSeconds = 0;
    double wireSeconds = 0;
};

Measured runBoard(PreparedRun& prepared, Readback readback)
{
    test::SimProcess sim;
    if (!sim.start(benchSimArgs(true, true)))
        return {};
    CSerialPort port;
    CountingLink link(port);
    Measured m;
    const auto t0 = std::chrono::steady_clock::now();
    m.ok = runPrepared(link, sim.port(), Crystal::Mhz32, kRow, prepared, readback);
    m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.wireSeconds = link.wireSeconds();
    return m;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string text(const char* format, double a, double b = 0, double c = 0)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

}  // namespace

std::vector<BenchRow> runProofBench(const BenchImages& files, bool quick)
{
    std::vector<BenchRow> rows;
    PreparedRun prepared = prepareBenchRun(files);
    if (!prepared.ok) {
        rows.push_back({"proof", "Start's checks failed: " + prepared.message, "", "", false, false});
        return rows;
    }
    const Readback policies[] = {Readback::None, Readback::Written, Readback::All};
    std::vector<double> wall[3], wire[3];
    bool ok = true;
    // The policies take turns, so that a slow moment of the machine falls on
    // all of them alike; the medians of each.
    const int repetitions = quick ? 1 : 5;
    for (int r = 0; r < repetitions && ok; ++r)
        for (std::size_t p = 0; p < 3; ++p) {
            const Measured m = runBoard(prepared, policies[p]);
            ok = ok && m.ok;
            wall[p].push_back(m.wallSeconds);
            wire[p].push_back(m.wireSeconds);
        }
    if (!ok) {
        rows.push_back({"proof, wire model 921600 baud", "a run failed", "", "", false, false});
        return rows;
    }
    const double plain = median(wall[0]);
    rows.push_back({"proof, wire model 921600 baud: a board without read-back", text("%.3f s", plain),
                    text("line %.3f s", median(wire[0])), "-", true});
    for (std::size_t p = 1; p < 3; ++p) {
        const double added = median(wall[p]) - plain;
        const double ideal = median(wire[p]) - median(wire[0]);
        const double ratio = ideal > 0 ? added / ideal : 0;
        rows.push_back({std::string("proof, wire model 921600 baud: read-back ") + readbackName(policies[p]) +
                            ", added / ideal",
                        text("+%.3f s, %.1f%%", added, ratio * 100),
                        text("ideal +%.3f s for %.0f KiB on the line", ideal,
                             ideal * kRate / CountingLink::kBitsPerByte / 1024),
                        "<= 105%", ideal > 0 && ratio <= kTargetRatio});
    }
    return rows;
}

}  // namespace halyard::bench
