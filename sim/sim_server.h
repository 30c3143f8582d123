// The halyard-sim program's event loop: one SimTarget behind a pty. It
// feeds the target what the host writes, sends the answers when they are
// due, follows the host's line settings, opens and closes, and takes
// commands from stdin, a control socket and signals. Modelling a fixture it
// also takes boards out and puts new ones in, and unplugs and plugs the
// port. Single-threaded around one poll().
#pragma once

#include "sim/pty_port.h"
#include "sim/sim_options.h"
#include "sim/sim_target.h"
#include "sim/wire_pacer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace halyard::sim {

// How long a board swap ("insert" with a board in) leaves the fixture empty.
inline constexpr int kBoardSwapGapMs = 400;

class SimServer {
public:
    explicit SimServer(SimOptions options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Sets everything up, prints the port line and serves until asked to
    // quit. Returns the exit status.
    int run();

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Outgoing {
        TimePoint due;
        SimChunk chunk;
    };

    bool setUp();
    void tearDown();
    void serve();
    void onEvent(const SimEvent& event);
    void onHostOpens();
    void onMaster();
    void onData(const std::uint8_t* bytes, std::size_t size);
    // The rate the wire model paces at, given the host's line rate.
    std::uint32_t pacingRate(std::uint32_t lineRate) const;
    // Answers to bytes received at `received`.
    void schedule(std::vector<SimChunk> chunks, TimePoint received, std::uint32_t wireRate);
    void sendDue();
    void flushTx();
    void dropOutgoing(const char* why);
    void onStdin();
    // Carries out one console or control command; "" or why it failed.
    std::string onCommand(const std::string& line);
    std::string removeBoard();
    // A board swapped for another leaves the fixture empty for a moment, as
    // hands do: a host sees its sync bytes go unanswered before the new
    // board answers (and so can tell a new board from the one before).
    void leaveFixtureEmpty();
    std::string insertBoard(const std::string& imageFile);
    std::string unplug();
    std::string plug();
    void onSignals();
    // The flash dump file of the board in the fixture ("%n": its number).
    std::string boardFile(const std::string& pattern) const;
    // "" or why the dump failed.
    std::string dumpFlash(const std::string& path);
    // Dumps, and says on stderr when it failed.
    void dumpOrComplain(const std::string& path);
    bool makeLink(std::string& error);
    void removeLink();
    bool openControl(std::string& error);
    void closeControl();
    void onControlAccept();
    // Reads a control client; false when it has gone.
    bool onControlClient(std::size_t index);
    void say(const std::string& line) const;
    // Modelling a fixture, a state line: on stdout, and to the command's
    // caller on the control socket.
    void report(const std::string& line);
    void note(SimEventKind kind, const std::string& text = {});
    // How long poll may sleep: until the next answer is due (nullopt: no limit).
    // How long before an answer is due the loop stops sleeping (the wire model).
    std::chrono::nanoseconds wakeAhead() const;
    std::optional<std::chrono::nanoseconds> pollTimeout() const;

    SimOptions m_options;
    SimTarget m_target;
    PtyPort m_pty;
    std::string m_portPath;  // what the host opens (the link or the slave)
    std::string m_registryEntry;
    bool m_linkCreated = false;
    std::vector<std::uint8_t> m_flashImage;  // what a new board's flash holds
    std::uint32_t m_ptyGeneration = 0;        // counts plugs: poll results of an old pty are stale
    struct ControlClient {
        int fd = -1;
        std::string input;
    };
    int m_control = -1;  // the listening control socket
    std::vector<ControlClient> m_clients;
    std::vector<std::string>* m_reply = nullptr;  // state lines of the command being carried out
    std::FILE* m_log = nullptr;
    std::uint32_t m_startMs = 0;

    bool m_quit = false;
    bool m_stdinOpen = true;
    std::string m_stdinLine;
    bool m_dumpAfterRun = false;

    int m_hosts = 0;              // host descriptors open on the slave
    bool m_lineChanged = false;   // the host changed its termios since its last bytes
    std::uint32_t m_lineRate = 0;  // the host's line rate the target last heard of
    std::uint32_t m_loggedLineRate = 0;  // the rate of the last host-line event
    std::deque<Outgoing> m_outgoing;  // answers waiting for their time, in due order
    std::vector<std::uint8_t> m_tx;   // answers due but not yet taken by the pty
    std::vector<std::uint8_t> m_rx;
    WirePacer m_pacer;                  // the wire model, when pacing is on
};

}  // namespace halyard::sim
