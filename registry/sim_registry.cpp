/*
 * Keeps a folder of small text files through which simulator processes and port lists find each
 * other. Registering writes the device path and description under the process id; listing reads
 * the entries back and checks each against the running processes and the file system. The folder
 * is the only shared state, so no lock or server is involved.
 */
#include "registry/sim_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halyard {
namespace fs = std::filesystem;

std::string simRegistryFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && fs::is_directory(runtime))
        return std::string(runtime) + "/halyard-sim";
    return "/tmp/halyard-sim-" + std::to_string(getuid());
}

std::string registerSim(const std::string& devicePath, const std::string& description)
{
    const std::string folder = simRegistryFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    const std::string entry = folder + "/" + std::to_string(getpid()) + ".port";
    // Renamed into place once written, so a lister, which skips ".tmp", does not meet a
    // half-written entry.
    const std::string temp = entry + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return {};
        out << devicePath << '\n' << description << '\n';
        if (!out)
            return {};
    }
    if (std::rename(temp.c_str(), entry.c_str()) != 0)
        return {};
    return entry;
}

void unregisterSim(const std::string& entryPath)
{
    if (!entryPath.empty())
        std::remove(entryPath.c_str());
}

static bool processAlive(int pid)
{
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to another
    // user. Zero and negative ids would address process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::vector<RegisteredSim> listRegisteredSims()
{
    std::vector<RegisteredSim> sims;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(simRegistryFolder(), ec)) {
        if (item.path().extension() != ".port")
            continue;
        RegisteredSim sim;
        try {
            // "4711.port" gives pid 4711; a stem that does not start with a number throws and is
            // skipped.
            sim.pid = std::stoi(item.path().stem().string());
        } catch (...) {
            continue;
        }
        std::ifstream in(item.path());
        std::getline(in, sim.devicePath);
        std::getline(in, sim.description);
        // Only a dead process's entry is deleted; a live one without its device is just left out.
        if (!processAlive(sim.pid) || sim.devicePath.empty() || !fs::exists(sim.devicePath, ec)) {
            if (!processAlive(sim.pid))
                fs::remove(item.path(), ec);
            continue;
        }
        sims.push_back(std::move(sim));
    }
    std::sort(sims.begin(), sims.end(),
              [](const RegisteredSim& a, const RegisteredSim& b) { return a.devicePath < b.devicePath; });
    return sims;
}

}  // namespace halyard
