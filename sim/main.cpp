// halyard-sim: a simulated KX40x ROM bootloader on a pseudo-terminal, the
// peer of the integration tests and benchmarks and a demo target for users
// without hardware. See --help.
#include "protocol/target_facts.h"
#include "sim/sim_options.h"
#include "sim/sim_server.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = halyard::sim::parseSimOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "halyard-sim: %s\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(halyard::sim::simUsage().c_str(), stdout);
        return 0;
    }
    if (options->showVersion) {
        std::printf("halyard-sim %s\n", halyard::kHalyardVersion);
        return 0;
    }
    halyard::sim::SimServer server(*options);
    return server.run();
}
