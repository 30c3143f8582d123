// halyard-bench: runs the benchmarks and prints one table, every figure beside
// its reference measured in the same run. Exit status 0 when every target is
// met, 1 otherwise; with --quick 0 when every benchmark ran, whatever its
// figures.
//   halyard-bench [--seconds S] [--quick] [--only roundtrip|fullrun|floor|fleet|dialog|startup]
// --quick runs each kind once, briefly (a smoke check of the benchmark itself;
// its figures are not meant to meet the targets).
#include "bench/bench_images.h"
#include "bench/bench_table.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void printTable(const std::vector<halyard::bench::BenchRow>& rows)
{
    std::size_t w[4] = {6, 8, 9, 6};
    for (const auto& r : rows) {
        w[0] = std::max(w[0], r.name.size());
        w[1] = std::max(w[1], r.measured.size());
        w[2] = std::max(w[2], r.reference.size());
        w[3] = std::max(w[3], r.target.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e) {
        std::printf("| %-*s | %-*s | %-*s | %-*s | %s |\n", static_cast<int>(w[0]), a.c_str(), static_cast<int>(w[1]),
                    b.c_str(), static_cast<int>(w[2]), c.c_str(), static_cast<int>(w[3]), d.c_str(), e.c_str());
    };
    line("figure", "measured", "reference", "target", "met");
    line(std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-'), std::string(w[3], '-'), "---");
    for (const auto& r : rows)
        line(r.name, r.measured, r.reference, r.target, r.met ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 2.0;
    bool quick = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: halyard-bench [--seconds S] [--quick] [--only roundtrip|fullrun|floor|fleet|dialog|startup]\n");
            return 2;
        }
    }
    if (quick)
        seconds = std::min(seconds, 0.2);
    auto wanted = [&](const char* name) { return only.empty() || only == name; };

    const halyard::bench::BenchImages files = halyard::bench::writeBenchImages();
    if (files.folder.empty()) {
        std::fprintf(stderr, "halyard-bench: cannot write the benchmark images\n");
        return 2;
    }
    // Programs started from here (the dialog keeps a settings file) work in
    // the scratch folder, not wherever the bench was started.
    const std::string startDir = std::filesystem::current_path().string();
    if (::chdir(files.folder.c_str()) != 0)
        return 2;

    std::vector<halyard::bench::BenchRow> rows;
    auto add = [&rows](std::vector<halyard::bench::BenchRow> more) {
        rows.insert(rows.end(), more.begin(), more.end());
    };
    if (wanted("roundtrip"))
        add(halyard::bench::runRoundTripBench(seconds));
    if (wanted("fullrun"))
        add(halyard::bench::runFullRunBench(files, quick));
    if (wanted("floor"))
        add(halyard::bench::runFloorBench(files, quick));
    if (wanted("fleet"))
        add(halyard::bench::runFleetBench(files, quick));
    if (wanted("dialog")) {
        add(halyard::bench::runDialogBench(files, quick));
        add(halyard::bench::runStationWindowBench(files, quick));
    }
    if (wanted("startup"))
        add(halyard::bench::runStartupBench(quick));

    printTable(rows);
    [[maybe_unused]] const int back = ::chdir(startDir.c_str());
    std::error_code ec;
    std::filesystem::remove_all(files.folder, ec);
    const bool all = std::all_of(rows.begin(), rows.end(), [quick](const auto& r) { return quick ? r.ran : r.met; });
    return all ? 0 : 1;
}
