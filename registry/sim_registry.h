// Running simulated targets announce their port here so that port lists can
// offer them beside the real serial ports. One small file per running
// simulator, in a per-user runtime folder; stale entries (dead process or
// missing device) are ignored by readers and removed by them when possible.
#pragma once

#include <string>
#include <vector>

namespace halyard {

struct RegisteredSim {
    int pid = 0;
    std::string devicePath;   // what a host opens
    std::string description;  // shown beside it
};

// $XDG_RUNTIME_DIR/halyard-sim, or /tmp/halyard-sim-<uid> without it.
std::string simRegistryFolder();

// Announces this process's simulator; returns the entry's file path ("" on failure).
std::string registerSim(const std::string& devicePath, const std::string& description);
void unregisterSim(const std::string& entryPath);

// The live entries, ordered by device path.
std::vector<RegisteredSim> listRegisteredSims();

}  // namespace halyard
