// Starts the simulated target (halyard-sim) as a child process for
// integration tests and benchmarks, and stops it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halyard::test {

// The flash size of a halyard-sim started without --flash-size.
inline constexpr std::uint32_t kSimFlashBytes = 512 * 1024;

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts halyard-sim (found beside the running executable) with the
    // arguments and waits for it to print its port. False when it failed.
    bool start(const std::vector<std::string>& args = {}, int timeoutMs = 5000);
    // SIGTERM and wait; returns the exit status (-1 when it did not run).
    int stop();
    // One line to the simulator's standard input (e.g. "reset", "dump FILE").
    bool command(const std::string& line);

    const std::string& port() const { return m_port; }
    int pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }
    // Everything it printed after the port line so far (non-blocking read).
    std::string output();

    static std::string executablePath();

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_port;
    std::string m_pending;
};

}  // namespace halyard::test
