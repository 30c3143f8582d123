// Command line of the halyard-sim program: what target to simulate, where
// to put its port, its log and flash dump, and which faults to play.
#pragma once

#include "sim/sim_config.h"

#include <optional>
#include <string>
#include <vector>

namespace halyard::sim {

struct SimOptions {
    SimConfig config;
    std::string linkPath;    // symlink to the pty slave ("" = print the slave path)
    std::string flashImage;  // initial flash contents
    std::string flashDump;   // written at exit, on SIGUSR2, after RunApp/Reboot and on "dump";
                             // "%n" stands for the board number
    std::string logFile;     // JSON Lines of frames and events
    std::string controlPath;  // Unix socket taking the console commands ("" = none)
    bool quiet = false;
    bool help = false;
    bool showVersion = false;  // --version without a value
};

// Parses the arguments after the program name. On failure returns nullopt
// and sets error to a one-line reason.
std::optional<SimOptions> parseSimOptions(const std::vector<std::string>& args, std::string& error);

// The --help text.
std::string simUsage();

}  // namespace halyard::sim
