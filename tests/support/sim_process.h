// Starts the simulated target (halyard-sim) as a child process for
// integration tests and benchmarks, and stops it again.
#pragma once

#include <cstdint>
#include <optional>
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

    // The lines it prints after the port line (with --fixture a state line
    // per change: "board 2 inserted", "unplugged", ...), taken one by one in
    // order: each is handed out once. The next line, or nullopt when none
    // came within timeoutMs.
    std::optional<std::string> nextLine(int timeoutMs = 5000);
    // Takes lines until one equals `line`; false when none did in time.
    bool waitForLine(const std::string& line, int timeoutMs = 5000);
    // Takes lines until one starts with prefix and returns it.
    std::optional<std::string> waitForLineStartingWith(const std::string& prefix, int timeoutMs = 5000);
    // A command on stdin, then waitForLine(expect).
    bool sendCommand(const std::string& line, const std::string& expect, int timeoutMs = 5000);

    // The fixture's commands (halyard-sim started with --fixture), each
    // waiting for the state line that says it is done.
    // A new board (the one in the fixture is removed first); its number, 0
    // when it failed. imageFile: its flash ("" = erased or --flash-image).
    int insertBoard(const std::string& imageFile = {}, int timeoutMs = 5000);
    bool removeBoard(int timeoutMs = 5000);
    bool unplug(int timeoutMs = 5000);
    // port() follows the new port (with --link the same path).
    bool plug(int timeoutMs = 5000);

    static std::string executablePath();

private:
    // Takes lines until a "board ..." line ending with suffix.
    std::optional<std::string> waitForBoardLine(const std::string& suffix, int timeoutMs);

    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_port;
    std::string m_pending;
    std::size_t m_taken = 0;  // m_pending up to here has been handed out as lines
};

// The answer of halyard-sim's control socket (--control PATH) to one command.
struct SimControlReply {
    bool ok = false;                 // the simulator said "ok"
    std::vector<std::string> lines;  // its state lines, before "ok" or "error: ..."
    std::string error;               // the reason after "error: ", or why there was no answer
};

// Connects to the control socket, sends one command line and reads the reply.
SimControlReply simControl(const std::string& socketPath, const std::string& command, int timeoutMs = 5000);

}  // namespace halyard::test
