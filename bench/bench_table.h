// Rows of the benchmark table: every figure beside its reference.
#pragma once

#include <string>
#include <vector>

namespace halyard::bench {

struct BenchRow {
    std::string name;
    std::string measured;
    std::string reference;
    std::string target;
    bool met = true;
};

// Exchange round trips between the command channel and halyard-sim over a pty.
std::vector<BenchRow> runRoundTripBench(double seconds);

}  // namespace halyard::bench
