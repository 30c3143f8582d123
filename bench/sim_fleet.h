// Many halyard-sim processes at once for the benchmarks: each with the wire
// model and sleeping until its answers are due (--wire-spin-us 0), so that
// dozens of them leave the CPU to the host they serve.
#pragma once

#include "tests/support/sim_process.h"

#include <memory>
#include <string>
#include <vector>

namespace halyard::bench {

using Sims = std::vector<std::unique_ptr<test::SimProcess>>;

// Starts `count` simulators, as fixtures (a board in, the next inserted by
// command) when `fixture`; false when one did not start.
bool startSims(Sims& sims, int count, bool fixture);

// The simulators' CPU time so far, user and system, in seconds.
double simsCpu(const Sims& sims);

// One "--port PATH" pair per simulator.
std::vector<std::string> portArgs(const Sims& sims);

}  // namespace halyard::bench
