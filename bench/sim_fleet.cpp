// Many halyard-sim processes at once for the benchmarks.
#include "bench/sim_fleet.h"

#include "bench/child_run.h"
#include "bench/prepared_run.h"

namespace halyard::bench {

// Appends to `sims` without clearing it. On failure the simulators started earlier stay there,
// owned by the caller.
bool startSims(Sims& sims, int count, bool fixture)
{
    std::vector<std::string> args = benchSimArgs(true, true);
    args.insert(args.end(), {"--wire-spin-us", "0"});
    if (fixture)
        args.push_back("--fixture");
    for (int i = 0; i < count; ++i) {
        auto sim = std::make_unique<test::SimProcess>();
        if (!sim->start(args))
            return false;
        // Only a started simulator gets here; one that failed is destroyed on the early return.
        sims.push_back(std::move(sim));
    }
    return true;
}

double simsCpu(const Sims& sims)
{
    double total = 0;
    for (const auto& sim : sims)
        total += processCpuSeconds(sim->pid());
    return total;
}

// Flag and path are separate arguments in the order of `sims`: three simulators give six strings,
// none an empty list.
std::vector<std::string> portArgs(const Sims& sims)
{
    std::vector<std::string> args;
    for (const auto& sim : sims)
        args.insert(args.end(), {"--port", sim->port()});
    return args;
}

}  // namespace halyard::bench
