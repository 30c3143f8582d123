// halyard-cli against the floor: the same full run's bytes played by
// halyard-floor, a host that does nothing but one write, one poll and one
// read per exchange (and the handshake's fixed pauses), over the same
// simulated line. The run is first recorded in process through the real
// serial port; then halyard-cli and halyard-floor run alternately, each
// against a fresh halyard-sim with the wire model, and the table shows
// halyard-cli's whole-process time over the floor's: the median of the ratios
// of each round's pair, beside the ratio of the two medians. A VM's speed
// drifts from minute to minute by more than the 1 % judged (the floor's own
// median moved from 3.36 s to 3.82 s between two runs of this benchmark),
// while the two runs of a pair, back to back, see the same machine.
#include "bench/bench_table.h"
#include "bench/child_run.h"
#include "bench/prepared_run.h"
#include "bench/recording_link.h"
#include "bench/statistics.h"
#include "link/serial_port.h"
#include "tests/support/sim_process.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace halyard::bench {
namespace {

struct FloorLine {
    std::uint32_t rate;
    std::size_t row;  // baud-table row of the 32 MHz column
};
constexpr FloorLine kFloorLines[] = {{921600, 13}, {1382400, 14}};
constexpr int kRounds = 21;
constexpr int kQuickRounds = 1;

std::string text(const char* format, double a, double b = 0, double c = 0)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records the run at `line` into `path`; true when the run succeeded.
bool record(const FloorLine& line, PreparedRun& prepared, const std::string& path)
{
    test::SimProcess sim;
    if (!sim.start(benchSimArgs(true, true)))
        return false;
    CSerialPort port;
    RecordingLink recorder(port);
    return runPrepared(recorder, sim.port(), Crystal::Mhz32, line.row, prepared) &&
           saveTranscript(path, recorder.steps());
}

struct Played {
    bool ok = false;
    double seconds = 0;
    std::vector<std::uint8_t> flash;  // the simulated chip's flash afterwards
};

// One whole-process run of `program` against a fresh simulator.
Played play(const std::string& program, std::vector<std::string> args, const std::string& dump)
{
    Played p;
    std::vector<std::string> simArgs = benchSimArgs(true, true);
    simArgs.insert(simArgs.end(), {"--flash-dump", dump});
    test::SimProcess sim;
    if (!sim.start(simArgs))
        return p;
    args.push_back(sim.port());
    const ChildResult r = runChild(program, args);
    sim.stop();  // writes the dump
    p.ok = r.started && r.exitStatus == 0;
    p.seconds = r.wallSeconds;
    p.flash = fileBytes(dump);
    // The dump is on disk before the next program starts: otherwise the next
    // halyard-cli pays for writing it out, inside the fdatasync of its port's
    // lock file (tens of milliseconds where the lock folder is on disk, as
    // here), and the floor, which takes no lock, never does.
    ::sync();
    return p;
}

}  // namespace

std::vector<BenchRow> runFloorBench(const BenchImages& files, bool quick)
{
    std::vector<BenchRow> rows;
    PreparedRun prepared = prepareBenchRun(files);
    if (!prepared.ok) {
        rows.push_back({"floor", "Start's checks failed: " + prepared.message, "", "", false, false});
        return rows;
    }
    for (const FloorLine& line : kFloorLines) {
        const std::string rate = std::to_string(line.rate);
        const std::string transcript = files.folder + "/transcript-" + rate + ".bin";
        const std::string name = "halyard-cli over the floor at " + rate + " baud (whole process)";
        if (!record(line, prepared, transcript)) {
            rows.push_back({name, "recording the run failed", "", "<= 1.01", false, false});
            continue;
        }
        const std::vector<std::string> cliArgs{"program", "--crystal", "32", "--baud", rate, "--app", files.app,
                                               "--nvds", files.nvds, "--data", files.data, "--data-address",
                                               kDataAddressText, "--port"};
        std::vector<double> cli, floor, pairRatios;
        bool ok = true, sameFlash = true;
        for (int round = 0; round < (quick ? kQuickRounds : kRounds); ++round) {
            // Alternating, so that a change in the machine's load hits both;
            // every other round the floor goes first, so that neither always
            // follows the other.
            Played c, f;
            if (round % 2 == 1)
                f = play("halyard-floor", {transcript}, files.folder + "/floor-flash.bin");
            c = play("halyard-cli", cliArgs, files.folder + "/cli-flash.bin");
            if (round % 2 == 0)
                f = play("halyard-floor", {transcript}, files.folder + "/floor-flash.bin");
            ok = ok && c.ok && f.ok;
            sameFlash = sameFlash && !c.flash.empty() && c.flash == f.flash;
            cli.push_back(c.seconds);
            floor.push_back(f.seconds);
            pairRatios.push_back(f.seconds > 0 ? c.seconds / f.seconds : 0);
        }
        const double ratio = median(pairRatios);
        const double ratioOfMedians = median(floor) > 0 ? median(cli) / median(floor) : 0;
        const bool ran = ok && sameFlash;
        rows.push_back({name,
                        ran ? text("%.4f (medians %.3f s / %.3f s", ratio, median(cli), median(floor)) +
                                  text(" = %.4f)", ratioOfMedians)
                            : (ok ? "the floor's flash differs from halyard-cli's" : "a run failed"),
                        text("floor %.3f s (median of %.0f alternating pairs' ratios)", median(floor),
                             static_cast<double>(cli.size())),
                        "<= 1.01", ran && ratio <= 1.01, ran});
    }
    return rows;
}

}  // namespace halyard::bench
