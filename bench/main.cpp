// halyard-bench: runs the benchmarks and prints one table, every figure beside
// its reference measured in the same run. Exit status 0 when every target is
// met, 1 otherwise; with --quick 0 when every benchmark ran, whatever its
// figures.
//   halyard-bench [--seconds S] [--quick] [--sizes N,N,...]
//                 [--only roundtrip|fullrun|proof|floor|fleet|dialog|startup|record|record-stations]
// --quick runs each kind once, briefly (a smoke check of the benchmark itself;
// its figures are not meant to meet the targets). --sizes: the record
// benchmark's sizes in boards (default 10000,1000000,10000000; --quick: 10000).
// `halyard-bench --record-child ...` is one of the record benchmark's own
// processes (record_probe.h).
#include "bench/bench_images.h"
#include "bench/bench_table.h"
#include "bench/record_probe.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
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

const char* const kUsage =
    "usage: halyard-bench [--seconds S] [--quick] [--sizes N,N,...]\n"
    "                     [--only roundtrip|fullrun|proof|floor|fleet|dialog|startup|record|record-stations]\n";

// "10000,1000000": sizes of at least one board each.
bool parseSizes(const char* text, std::vector<std::uint64_t>& sizes)
{
    sizes.clear();
    std::string item;
    for (const char* c = text;; ++c) {
        if (*c == ',' || *c == '\0') {
            if (item.empty() || item.size() > 12)
                return false;
            sizes.push_back(std::stoull(item));
            if (sizes.back() == 0)
                return false;
            item.clear();
            if (*c == '\0')
                return true;
        } else if (*c >= '0' && *c <= '9') {
            item += *c;
        } else {
            return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], halyard::bench::kRecordChildFlag) == 0)
        return halyard::bench::runRecordChild(argc, argv);
    double seconds = 2.0;
    bool quick = false;
    std::string only;
    std::vector<std::uint64_t> sizes{10'000, 1'000'000, 10'000'000};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc && parseSizes(argv[i + 1], sizes))
            ++i;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    const char* const kinds[] = {"roundtrip", "fullrun", "proof", "floor", "fleet", "dialog", "startup", "record", "record-stations"};
    if (!only.empty() && std::none_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return only == k; })) {
        std::fputs(kUsage, stderr);
        return 2;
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
    if (wanted("proof"))
        add(halyard::bench::runProofBench(files, quick));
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
    if (wanted("record"))
        add(halyard::bench::runRecordBench(sizes, quick));
    if (only == "record-stations")
        add(halyard::bench::runRecordStationsBench(quick));

    printTable(rows);
    [[maybe_unused]] const int back = ::chdir(startDir.c_str());
    std::error_code ec;
    std::filesystem::remove_all(files.folder, ec);
    const bool all = std::all_of(rows.begin(), rows.end(), [quick](const auto& r) { return quick ? r.ran : r.met; });
    return all ? 0 : 1;
}
