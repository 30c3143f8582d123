// The dialog's own cost: the same full run started from the dialog
// (HALYARD_AUTORUN, a real window on $DISPLAY or Qt's offscreen platform) and
// from halyard-cli, alternately, each against a fresh halyard-sim with the
// wire model at 921600 baud. Both report the run's own elapsed time in the
// same status text ("... Total elapsed time is N ms"); the table shows the
// dialog's over halyard-cli's (medians). What it judges: that status texts,
// fields and progress in the window do not hold up the byte path.
#include "bench/bench_table.h"
#include "bench/child_run.h"
#include "bench/prepared_run.h"
#include "bench/statistics.h"
#include "tests/support/sim_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace halyard::bench {
namespace {

constexpr const char* kRate = "921600";  // with a 32 MHz crystal
constexpr int kRounds = 5;
constexpr double kGiveUpSeconds = 120;
constexpr const char* kElapsed = "Total elapsed time is ";

// The run's elapsed milliseconds from its status text; 0 when it did not
// finish successfully.
double runMs(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    double ms = 0;
    const auto onLine = [&ms](const std::string& line) {
        if (line.find("finished successfully") == std::string::npos)
            return;
        const std::size_t at = line.find(kElapsed);
        if (at != std::string::npos)
            ms = std::atof(line.c_str() + at + std::char_traits<char>::length(kElapsed));
    };
    test::SimProcess sim;
    if (!sim.start(benchSimArgs(true, true)))
        return 0;
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--port", sim.port()});
    const ChildResult r = runReadingLines(program, all, onLine, kGiveUpSeconds, env);
    return r.exitStatus == 0 ? ms : 0;
}

}  // namespace

std::vector<BenchRow> runDialogBench(const BenchImages& files, bool quick)
{
    std::vector<std::string> env{"HALYARD_AUTORUN=app=" + files.app + "|nvds=" + files.nvds + "|data=" + files.data +
                                 "|data-address=" + kDataAddressText + "|crystal=32|baud=" + kRate};
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        env.push_back("QT_QPA_PLATFORM=offscreen");
    const std::vector<std::string> cliArgs{"program", "--json", "--crystal", "32", "--baud", kRate, "--app", files.app,
                                           "--nvds", files.nvds, "--data", files.data, "--data-address",
                                           kDataAddressText};
    std::vector<double> dialog, cli;
    bool ok = true;
    for (int round = 0; round < (quick ? 1 : kRounds); ++round) {
        const double d = runMs("halyard", {}, env);
        const double c = runMs("halyard-cli", cliArgs, {});
        ok = ok && d > 0 && c > 0;
        dialog.push_back(d);
        cli.push_back(c);
    }
    const double ratio = ok ? median(dialog) / median(cli) : 0;
    char measured[120], reference[120];
    std::snprintf(measured, sizeof measured, "%.0f ms / %.0f ms = %.4f", median(dialog), median(cli), ratio);
    std::snprintf(reference, sizeof reference, "halyard-cli %.0f ms (medians of %zu alternating runs)", median(cli),
                  cli.size());
    return {{std::string("dialog over halyard-cli, the run's own time at ") + kRate + " baud (wire model)",
             ok ? measured : "a run failed", reference, "<= 1.02", ok && ratio <= 1.02, ok}};
}

}  // namespace halyard::bench
