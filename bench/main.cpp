// halyard-bench: runs the benchmarks and prints one table, every figure beside
// its reference measured in the same run.
//   halyard-bench [--seconds S]
#include "bench/bench_table.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 2.0;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);

    std::vector<halyard::bench::BenchRow> rows = halyard::bench::runRoundTripBench(seconds);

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
    bool all = true;
    for (const auto& r : rows) {
        line(r.name, r.measured, r.reference, r.target, r.met ? "yes" : "NO");
        all = all && r.met;
    }
    return all ? 0 : 1;
}
