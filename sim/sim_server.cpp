// Event loop of the halyard-sim program.
#include "sim/sim_server.h"

#include "registry/sim_registry.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace halyard::sim {
namespace {

// Runs the simulator as a single-threaded loop around ppoll. Bytes read from the pty go to the
// target model, whose answers are queued by due time, moved to a transmit buffer when due and
// written to the pty. Signals, stdin lines and control clients are handled between polls in the
// same thread, so no state needs a lock. The target reports back through a listener, which feeds
// the log, the console and the state lines. The port can be closed and made anew while the program
// runs; a generation counter tells the loop when its poll results belong to an older port.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxPacketsPerTurn = 64;  // then look at the other inputs again
// Answers the host does not read pile up here; beyond this they are dropped.
constexpr std::size_t kMaxPendingTx = 1024 * 1024;
// Longest sleep of the event loop while something is scheduled.
constexpr std::chrono::nanoseconds kMaxPollWait = std::chrono::seconds(1);
// Timer slack while the wire is modelled: the default 50 us would add a
// twentieth of a page's wire time at 1382400 baud to every wake-up.
constexpr unsigned long kWireTimerSlackNs = 1000;
constexpr const char* kDescription = "simulated KX40x target";

// Read end for the event loop, write end for the handler. Global because a signal handler is given
// no pointer to the server.
int g_signalPipe[2] = {-1, -1};

// Does no more than a write(), which is allowed in a signal handler where locking, allocating and
// printing are not. errno is put back so that the interrupted code does not see this write's
// result.
extern "C" void onSignal(int signo)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignals(std::string& error)
{
    // The pipe has to exist before the first handler is installed. Non-blocking matters at both
    // ends: the handler may not hang on a full pipe, and onSignals() reads until nothing is left.
    if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        ::sigaction(signo, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of a shell, the simulator must not be stopped
    // for touching the terminal: its stdin then just reads as closed.
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    return true;
}

std::string trim(const std::string& text)
{
    // The carriage return counts as blank, so command lines ending in CR LF work too.
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

// The target is built from m_options because the parameter has been moved from by then, so
// m_options must stay declared before m_target. The listener holds this, which ties the server to
// its place in memory.
SimServer::SimServer(SimOptions options)
    : m_options(std::move(options)), m_target(m_options.config), m_rx(kReadChunk)
{
    m_target.setListener([this](const SimEvent& e) { onEvent(e); });
}

// closeControl() does nothing if tearDown() has already run it. The log is closed only here, so
// events recorded during tearDown() still reach it.
SimServer::~SimServer()
{
    closeControl();
    if (m_log)
        std::fclose(m_log);
}

void SimServer::say(const std::string& line) const
{
    if (!m_options.quiet)
        std::fprintf(stderr, "halyard-sim: %s\n", line.c_str());
}

// While a control client's command runs, m_reply points to its list of lines, so a state line goes
// both to that client and to stdout. The flush matters when stdout is a pipe, where the line would
// otherwise sit in the buffer.
void SimServer::report(const std::string& line)
{
    if (!m_options.config.fixture)
        return;
    if (m_reply)
        m_reply->push_back(line);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void SimServer::note(SimEventKind kind, const std::string& text)
{
    SimEvent e;
    e.kind = kind;
    e.timeMs = SteadyClock::instance().nowMs();
    e.hostRate = m_pty.lineRate();
    e.note = text;
    m_target.record(std::move(e));
}

void SimServer::onEvent(const SimEvent& e)
{
    if (m_log)
        std::fprintf(m_log, "%s\n", toJsonLine(e, m_startMs).c_str());
    // Only a flag, because this runs inside a call into the target; serve() writes the dump once
    // the turn's due answers have been handled.
    if (e.kind == SimEventKind::AppStarted && !m_options.flashDump.empty())
        m_dumpAfterRun = true;
    if (e.kind == SimEventKind::AppStarted)
        report("board " + std::to_string(m_target.boardNumber()) + " started");
    // The console gets the story, not every unanswered sync byte.
    const bool quietKind = (e.kind == SimEventKind::Sync && e.answer.empty()) || e.kind == SimEventKind::HostPurged ||
                           e.kind == SimEventKind::NoBoard;
    if (!m_options.quiet && !quietKind)
        std::fprintf(stderr, "%s\n", toText(e, m_startMs).c_str());
}

// The image and the log are opened before the port is made, so a bad file name leaves no port
// behind. The port line is printed only when the link, the control socket and the registry entry
// are in place, since a script may open the port as soon as it reads the line.
bool SimServer::setUp()
{
    std::string error;
    m_startMs = SteadyClock::instance().nowMs();
    if (!m_options.flashImage.empty()) {
        std::ifstream in(m_options.flashImage, std::ios::binary);
        // Kept in a member because insertBoard() loads the same image into later boards that are
        // given no file of their own.
        m_flashImage.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::vector<std::uint8_t>& image = m_flashImage;
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "halyard-sim: cannot read %s\n", m_options.flashImage.c_str());
            return false;
        }
        if (!m_target.memory().loadFlash(0, image)) {
            std::fprintf(stderr, "halyard-sim: %s (%zu bytes) does not fit the %u-byte flash\n",
                         m_options.flashImage.c_str(), image.size(), m_options.config.flashSize);
            return false;
        }
    }
    if (!m_options.logFile.empty()) {
        m_log = std::fopen(m_options.logFile.c_str(), "w");
        if (!m_log) {
            std::fprintf(stderr, "halyard-sim: cannot write %s: %s\n", m_options.logFile.c_str(), std::strerror(errno));
            return false;
        }
    }
    if (!installSignals(error) || !m_pty.create(handshakeRate(m_options.config.crystal), error)) {
        std::fprintf(stderr, "halyard-sim: %s\n", error.c_str());
        return false;
    }
    if (!makeLink(error) || !openControl(error)) {
        std::fprintf(stderr, "halyard-sim: %s\n", error.c_str());
        return false;
    }
    if (m_options.config.wire.pacing)
        ::prctl(PR_SET_TIMERSLACK, kWireTimerSlackNs);
    m_registryEntry = registerSim(m_portPath, kDescription);
    // The number of hosts at the start; sendDue() counts answers as lost while it is 0.
    m_hosts = m_pty.hostChanges().hosts;

    std::printf("%s\n", m_portPath.c_str());
    std::fflush(stdout);
    char banner[200];
    std::snprintf(banner, sizeof banner,
                  "%s on %s: chip id 0x%X, version 0x%X, flash id 0x%X, %u KiB flash, %d MHz crystal (handshake %u baud)",
                  kDescription, m_portPath.c_str(), m_options.config.chipId, m_options.config.version,
                  m_options.config.flashId, m_options.config.flashSize / 1024,
                  m_options.config.crystal == Crystal::Mhz32 ? 32 : 16, handshakeRate(m_options.config.crystal));
    say(banner);
    if (!m_pty.canSeeHosts())
        say("cannot watch the port for opens and closes; answers always go out");
    return true;
}

// The dump comes first, while the log is still open for its event. removeLink() and closeControl()
// do nothing when their part was never made, so this also serves after a failed setUp().
void SimServer::tearDown()
{
    // A board taken out had its dump written then.
    if (!m_options.flashDump.empty() && m_target.boardPresent())
        dumpOrComplain(boardFile(m_options.flashDump));
    unregisterSim(m_registryEntry);
    m_registryEntry.clear();
    removeLink();
    closeControl();
    if (m_log)
        std::fflush(m_log);
}

// Leaves in m_portPath the name users are told to open: the link if one is wanted, else the slave
// itself. Only a symlink is ever replaced, so a mistyped path cannot delete a real file.
bool SimServer::makeLink(std::string& error)
{
    m_portPath = m_pty.slavePath();
    if (m_options.linkPath.empty())
        return true;
    struct stat st {};
    // lstat looks at the link itself. stat would follow a link to a vanished pty and find nothing,
    // and symlink() would then fail on the name.
    if (::lstat(m_options.linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = m_options.linkPath + " exists and is not a symlink; not replacing it";
            return false;
        }
        ::unlink(m_options.linkPath.c_str());  // left behind by an earlier run
    }
    if (::symlink(m_pty.slavePath().c_str(), m_options.linkPath.c_str()) != 0) {
        error = "cannot create " + m_options.linkPath + ": " + std::strerror(errno);
        return false;
    }
    m_linkCreated = true;
    m_portPath = m_options.linkPath;
    return true;
}

void SimServer::removeLink()
{
    if (!m_linkCreated)
        return;
    m_linkCreated = false;
    // Only our own link: another simulator may have taken the name since.
    char target[4096];
    // readlink adds no terminating zero, hence the length. unplug() calls this before it closes
    // the pty, while slavePath() still names the port to compare with.
    const ssize_t n = ::readlink(m_options.linkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_pty.slavePath())
        ::unlink(m_options.linkPath.c_str());
}

bool SimServer::openControl(std::string& error)
{
    const std::string& path = m_options.controlPath;
    if (path.empty())
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves room for the terminating zero: with the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 do not.
    if (path.size() >= sizeof address.sun_path) {
        error = "--control path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket; not replacing it";
            return false;
        }
        ::unlink(path.c_str());  // left behind by an earlier run
    }
    m_control = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_control < 0 || ::bind(m_control, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_control, 8) != 0) {
        // The message is made before close(), which could change errno.
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (m_control >= 0)
            ::close(m_control);
        m_control = -1;
        return false;
    }
    return true;
}

// The socket file is unlinked only if it was opened here, so a path that openControl() refused
// stays untouched.
void SimServer::closeControl()
{
    for (const ControlClient& client : m_clients)
        ::close(client.fd);
    m_clients.clear();
    if (m_control >= 0) {
        ::close(m_control);
        m_control = -1;
        ::unlink(m_options.controlPath.c_str());
    }
}

void SimServer::onControlAccept()
{
    for (;;) {
        const int fd = ::accept4(m_control, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        m_clients.push_back(ControlClient{fd, {}});
    }
}

// Reads what the client has sent and answers its commands in order; an unfinished line stays in
// the client's input for a later call. After false the client is closed and erased, and index
// names another one or none.
bool SimServer::onControlClient(std::size_t index)
{
    char buffer[4096];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(m_clients[index].fd, buffer, sizeof buffer);
        if (n > 0) {
            m_clients[index].input.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        ended = n == 0 || (errno != EAGAIN && errno != EINTR);
        break;
    }
    // This reference has to survive onCommand(), which holds because no command adds or removes
    // clients.
    std::string& input = m_clients[index].input;
    if (ended && !input.empty() && input.back() != '\n')
        input += '\n';  // a last command without its newline still counts
    for (std::size_t eol; (eol = input.find('\n')) != std::string::npos;) {
        const std::string line = trim(input.substr(0, eol));
        input.erase(0, eol + 1);
        if (line.empty())
            continue;
        std::vector<std::string> lines;
        // report() adds to this list while the command runs. The pointer must be cleared before
        // the list goes out of scope, or later state lines would go through a dangling pointer.
        m_reply = &lines;
        const std::string error = onCommand(line);
        m_reply = nullptr;
        lines.push_back(error.empty() ? "ok" : "error: " + error);
        std::string reply;
        for (const std::string& l : lines)
            reply += l + "\n";
        // Replies are a few short lines; a client that does not read them is dropped.
        if (::send(m_clients[index].fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
            ended = true;
        if (ended)
            break;
    }
    if (ended) {
        ::close(m_clients[index].fd);
        m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
        return false;
    }
    return true;
}

int SimServer::run()
{
    if (!setUp()) {
        tearDown();
        return 1;
    }
    serve();
    tearDown();
    return 0;
}

std::chrono::nanoseconds SimServer::wakeAhead() const
{
    return std::chrono::microseconds(m_options.config.wire.spinUs);
}

// No value means sleeping until a descriptor is ready. Otherwise the front of the queue decides,
// as it is due first: an answer due in 1.5 ms with a spin time of 200 us gives a wait of 1.3 ms,
// and sendDue() spins the rest. An overdue answer gives a negative wait, which becomes 0.
std::optional<std::chrono::nanoseconds> SimServer::pollTimeout() const
{
    if (m_outgoing.empty())
        return std::nullopt;
    auto wait = m_outgoing.front().due - std::chrono::steady_clock::now();
    if (m_options.config.wire.pacing)
        wait -= wakeAhead();
    return std::clamp<std::chrono::nanoseconds>(wait, std::chrono::nanoseconds::zero(), kMaxPollWait);
}

// The first five poll entries have fixed places that the code below uses by number: 0 signals, 1
// host notices, 2 the pty, 3 stdin, 4 the control listener. Clients follow from 5, so a new fixed
// entry means changing these numbers.
void SimServer::serve()
{
    std::vector<pollfd> fds;
    std::vector<int> clients;
    while (!m_quit) {
        // An unplugged port has no descriptors: poll skips negative ones.
        fds = {
            {g_signalPipe[0], POLLIN, 0},
            {m_pty.notifyFd(), POLLIN, 0},
            {m_pty.masterFd(), static_cast<short>(POLLIN | (m_tx.empty() ? 0 : POLLOUT)), 0},
            {m_stdinOpen ? STDIN_FILENO : -1, POLLIN, 0},
            {m_control, POLLIN, 0},
        };
        clients.clear();
        for (const ControlClient& client : m_clients) {
            fds.push_back({client.fd, POLLIN, 0});
            clients.push_back(client.fd);
        }
        const std::uint32_t generation = m_ptyGeneration;
        // ppoll: the wire model needs waits far shorter than a millisecond.
        const auto timeout = pollTimeout();
        timespec wait{};
        if (timeout) {
            wait.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
        }
        // EINTR is no failure: the signal's byte waits in the pipe and is found on the next turn.
        if (::ppoll(fds.data(), fds.size(), timeout ? &wait : nullptr, nullptr) < 0 && errno != EINTR) {
            say(std::string("poll: ") + std::strerror(errno));
            return;
        }
        // Signals and commands first: a command given before the host's next
        // bytes (a reset, say) takes effect before them.
        if (fds[0].revents & POLLIN)
            onSignals();
        if (fds[3].revents & (POLLIN | POLLHUP))
            onStdin();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!(fds[5 + i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // Looked up by descriptor, since a client erased earlier in this loop shifts the
            // positions of those behind it.
            const auto at = std::find_if(m_clients.begin(), m_clients.end(),
                                         [fd = clients[i]](const ControlClient& c) { return c.fd == fd; });
            if (at != m_clients.end())
                onControlClient(static_cast<std::size_t>(at - m_clients.begin()));
        }
        if (fds[4].revents & POLLIN)
            onControlAccept();
        // A command unplugged (or replugged) the port: what poll said of it is stale.
        if (m_pty.isOpen() && generation == m_ptyGeneration) {
            // Opens and closes before data: a host's open comes before its
            // first bytes, so its notice is there by the time they are.
            if (m_pty.notifyFd() < 0 || fds[1].revents & POLLIN)
                onHostOpens();
            // A hangup with data still waiting is not a failure yet; the data is read first.
            if (fds[2].revents & (POLLERR | POLLNVAL) || (fds[2].revents & POLLHUP && !(fds[2].revents & POLLIN))) {
                say("the pty failed");
                return;
            }
            if (fds[2].revents & POLLIN)
                onMaster();
        }
        sendDue();
        if (m_dumpAfterRun) {
            // Cleared before the dump, so a failing one is reported once and not tried again every
            // turn.
            m_dumpAfterRun = false;
            dumpOrComplain(boardFile(m_options.flashDump));
        }
        if (m_log)
            std::fflush(m_log);
    }
}

// Going idle is handled before coming back, so when a host closed and another opened between two
// looks, the old session's answers are dropped before the new one begins.
void SimServer::onHostOpens()
{
    if (!m_pty.isOpen())
        return;
    const PtyPort::HostChange change = m_pty.hostChanges();
    if (change.wentIdle) {
        note(SimEventKind::HostClosed);
        dropOutgoing("the port was closed");
        m_pty.discardHostInput();
        if (change.hosts == 0)
            m_pty.clearExclusive();
    }
    if (change.cameBack) {
        note(SimEventKind::HostOpened);
        m_lineChanged = true;  // its first bytes tell the target how the line is set
    }
    m_hosts = change.hosts;
}

// The bound on packets keeps due answers and commands from waiting behind a host that never stops
// sending.
void SimServer::onMaster()
{
    for (int i = 0; i < kMaxPacketsPerTurn; ++i) {
        const PtyPort::Packet packet = m_pty.read(m_rx.data(), m_rx.size());
        switch (packet.kind) {
        case PtyPort::Packet::None:
            return;
        case PtyPort::Packet::Failed:
            say(std::string("reading the pty: ") + std::strerror(errno));
            m_quit = true;
            return;
        case PtyPort::Packet::Control:
            if (packet.lineChanged) {
                // Judged when the host next sends: a closing host may restore
                // old settings, and a host sets its line in several steps.
                m_lineChanged = true;
                if (const std::uint32_t rate = m_pty.lineRate(); rate != m_loggedLineRate) {
                    m_loggedLineRate = rate;
                    note(SimEventKind::HostLine);
                }
                m_pty.keepReportingLineChanges();
            }
            if (packet.purged)
                m_target.hostPurged();
            break;
        case PtyPort::Packet::Data:
            // With the 65536-byte buffer a packet of 65535 bytes counts as full and the loop reads
            // on, while 65534 or fewer end it.
            onData(m_rx.data(), packet.size);
            // Less than a full buffer: the pty held no more just now, and a
            // status comes before data, so a further read would only find
            // nothing. The next poll tells of anything that comes later.
            if (packet.size + 1 < m_rx.size())
                return;
            break;
        }
    }
}

// Gives 0 with the wire model off, where the pacer is not used at all. Otherwise a --wire-rate of
// 115200 wins over a host at 9600.
std::uint32_t SimServer::pacingRate(std::uint32_t lineRate) const
{
    const WireModel& wire = m_options.config.wire;
    if (!wire.pacing)
        return 0;
    return wire.wireRate != 0 ? wire.wireRate : lineRate;
}

void SimServer::onData(const std::uint8_t* bytes, std::size_t size)
{
    // One look at the line per delivery: the host cannot change it between
    // its bytes of one write and our answer to them being timed.
    const std::uint32_t rate = m_pty.lineRate();
    // The flag covers what the rate alone cannot show: a host that came back or set the same rate
    // again must still be announced to the target.
    if (m_lineChanged || rate != m_lineRate) {
        m_lineChanged = false;
        m_lineRate = rate;
        m_target.hostConfigured(rate);
    }
    // With the wire model the bytes count as received only when the line has
    // carried them. The target may act on them at once (the host cannot tell
    // the difference): its answers are timed from that moment instead. This
    // saves the simulator a wake-up per exchange, which would otherwise show
    // up as line time lost.
    const TimePoint now = std::chrono::steady_clock::now();
    const std::uint32_t wireRate = pacingRate(rate);
    // At 10 bit times a byte, 100 bytes at 9600 baud need about 104 ms on the line.
    const TimePoint received = m_options.config.wire.pacing ? m_pacer.receive(now, size, wireRate) : now;
    schedule(m_target.receive({bytes, size}, rate), received, wireRate);
}

void SimServer::schedule(std::vector<SimChunk> chunks, TimePoint received, std::uint32_t wireRate)
{
    for (SimChunk& chunk : chunks) {
        // Delays count from the moment of receipt, not from the chunk before: 0, 20 and 40 put
        // three chunks 20 ms apart.
        TimePoint due = received + std::chrono::milliseconds(chunk.delayMs);
        if (m_options.config.wire.pacing)
            due = m_pacer.transmit(due, chunk.bytes.size(), wireRate);
        // Keeps the queue sorted, as pollTimeout() and sendDue() look only at its front. Chunks
        // due at the same time stay in the order they were made.
        const auto at = std::find_if(m_outgoing.begin(), m_outgoing.end(),
                                     [due](const Outgoing& o) { return o.due > due; });
        m_outgoing.insert(at, Outgoing{due, std::move(chunk)});
    }
}

void SimServer::sendDue()
{
    TimePoint now = std::chrono::steady_clock::now();
    // Spins only through the last stretch. With a spin time of 200 us, a wake-up 150 us early
    // waits here, while one 300 us early returns and leaves another 100 us to the next poll.
    if (m_options.config.wire.pacing && !m_outgoing.empty() && m_outgoing.front().due > now &&
        m_outgoing.front().due - now <= wakeAhead()) {
        while (now < m_outgoing.front().due)
            now = std::chrono::steady_clock::now();
    }
    if (m_outgoing.empty() || m_outgoing.front().due > now)
        return;
    const std::uint32_t rate = m_pty.lineRate();
    while (!m_outgoing.empty() && m_outgoing.front().due <= now) {
        Outgoing o = std::move(m_outgoing.front());
        m_outgoing.pop_front();
        // Recorded as lost instead of kept, or the next host to open the port would read an answer
        // it never asked for.
        if (m_hosts == 0) {
            SimEvent e;
            e.kind = SimEventKind::AnswerLost;
            e.timeMs = SteadyClock::instance().nowMs();
            e.answer = std::move(o.chunk.bytes);
            e.note = "no host has the port open";
            m_target.record(std::move(e));
            continue;
        }
        // Judged by the host's rate now, not by the one at which the command came in.
        if (m_target.deliverable(o.chunk, rate))
            m_tx.insert(m_tx.end(), o.chunk.bytes.begin(), o.chunk.bytes.end());
    }
    flushTx();
}

void SimServer::flushTx()
{
    std::size_t sent = 0;
    while (sent < m_tx.size()) {
        const long n = m_pty.write(m_tx.data() + sent, m_tx.size() - sent);
        if (n <= 0)
            break;  // full (the host is not reading): POLLOUT tells when to go on
        sent += static_cast<std::size_t>(n);
    }
    m_tx.erase(m_tx.begin(), m_tx.begin() + static_cast<std::ptrdiff_t>(sent));
    if (m_tx.size() > kMaxPendingTx) {
        say("the host does not read its port; dropping " + std::to_string(m_tx.size()) + " bytes");
        m_tx.clear();
    }
}

// Records all unsent answers as one event, with m_tx first because its bytes were due before those
// still queued. With nothing unsent there is no event.
void SimServer::dropOutgoing(const char* why)
{
    if (m_outgoing.empty() && m_tx.empty())
        return;
    SimEvent e;
    e.kind = SimEventKind::AnswerLost;
    e.timeMs = SteadyClock::instance().nowMs();
    e.answer = m_tx;
    for (const Outgoing& o : m_outgoing)
        e.answer.insert(e.answer.end(), o.chunk.bytes.begin(), o.chunk.bytes.end());
    e.note = why;
    m_outgoing.clear();
    m_tx.clear();
    m_target.record(std::move(e));
}

// Reads once per turn: stdin is not set to non-blocking here, so a second read could hang the
// loop.
void SimServer::onStdin()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            m_stdinOpen = false;  // end of input is not a reason to quit
        return;
    }
    m_stdinLine.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = m_stdinLine.find('\n')) != std::string::npos;) {
        const std::string line = trim(m_stdinLine.substr(0, eol));
        m_stdinLine.erase(0, eol + 1);
        if (line.empty())
            continue;
        if (const std::string error = onCommand(line); !error.empty())
            std::fprintf(stderr, "halyard-sim: %s\n", error.c_str());
    }
}

// Serves stdin and the control socket alike; an empty result means success, anything else is the
// reason for failure. All that follows the first space is one argument, so a path may contain
// spaces: dump my file.bin writes my file.bin.
std::string SimServer::onCommand(const std::string& line)
{
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : trim(line.substr(space + 1));
    const bool fixture = m_options.config.fixture;
    const std::string board = "board " + std::to_string(m_target.boardNumber());
    if (word == "reset") {
        if (!m_target.boardPresent())
            return "no board to reset";
        m_target.reset(ResetCause::Requested);
        report(board + " reset");
    } else if (word == "quit") {
        m_quit = true;
    } else if (word == "dump") {
        const std::string path = argument.empty() ? m_options.flashDump : argument;
        if (path.empty())
            return "dump needs a file (or --flash-dump)";
        if (!m_target.boardPresent())
            return "no board to dump";
        return dumpFlash(boardFile(path));
    } else if (fixture && word == "remove") {
        return removeBoard();
    } else if (fixture && word == "insert") {
        return insertBoard(argument);
    } else if (fixture && word == "unplug") {
        return unplug();
    } else if (fixture && word == "plug") {
        return plug();
    } else {
        return "unknown command '" + line + "' (" +
               (fixture ? "reset, dump [FILE], remove, insert [FILE], unplug, plug, quit" : "reset, dump [FILE], quit") +
               ")";
    }
    return {};
}

std::string SimServer::removeBoard()
{
    if (!m_target.boardPresent())
        return "no board to remove";
    // The board's flash is kept before it goes.
    if (!m_options.flashDump.empty()) {
        // A failed dump leaves the board in, so its contents are not lost.
        if (std::string error = dumpFlash(boardFile(m_options.flashDump)); !error.empty())
            return error;
    }
    // The dump just written also covers one still owed to a started application; left set, it
    // would be written after the board has gone.
    m_dumpAfterRun = false;
    dropOutgoing("the board was removed");
    m_target.removeBoard();
    report("board " + std::to_string(m_target.boardNumber()) + " removed");
    return {};
}

// The new image is read and measured before the old board is touched, so a bad file changes
// nothing. If the old board's dump fails, it stays in as well.
std::string SimServer::insertBoard(const std::string& imageFile)
{
    std::vector<std::uint8_t> image = m_flashImage;
    if (!imageFile.empty()) {
        std::ifstream in(imageFile, std::ios::binary);
        if (!in)
            return "cannot read " + imageFile;
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (image.size() > m_options.config.flashSize)
        return imageFile + " (" + std::to_string(image.size()) + " bytes) does not fit the " +
               std::to_string(m_options.config.flashSize) + "-byte flash";
    if (m_target.boardPresent()) {
        if (std::string error = removeBoard(); !error.empty())
            return error;
        leaveFixtureEmpty();
    }
    m_target.insertBoard(image);
    report("board " + std::to_string(m_target.boardNumber()) + " inserted");
    return {};
}

// Runs inside a command, so signals and other commands wait until the gap is over, while the port
// is still served. It ends early if the port closes.
void SimServer::leaveFixtureEmpty()
{
    // The host's bytes in the meantime are read and reach no board.
    const TimePoint end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoardSwapGapMs);
    for (TimePoint now = std::chrono::steady_clock::now(); now < end && m_pty.isOpen();
         now = std::chrono::steady_clock::now()) {
        // Waits only for the time left, so traffic from the host does not lengthen the gap: 150 ms
        // into a gap of 400, the next wait is 250.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now).count();
        timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        pollfd master{m_pty.masterFd(), POLLIN, 0};
        if (::ppoll(&master, 1, &wait, nullptr) < 0 && errno != EINTR)
            return;
        onHostOpens();
        if (master.revents & POLLIN)
            onMaster();
    }
}

// Lost answers and the event are recorded, and the link is compared and removed, while the pty is
// still open; closing it comes after them.
std::string SimServer::unplug()
{
    if (!m_pty.isOpen())
        return "already unplugged";
    dropOutgoing("the port was unplugged");
    note(SimEventKind::Unplugged, m_portPath);
    unregisterSim(m_registryEntry);
    m_registryEntry.clear();
    removeLink();
    // Closing the master hangs up every host that has the slave open and
    // takes the slave device away.
    m_pty.close();
    ++m_ptyGeneration;
    m_hosts = 0;
    m_tx.clear();
    report("unplugged");
    return {};
}

std::string SimServer::plug()
{
    if (m_pty.isOpen())
        return "already plugged";
    std::string error;
    if (!m_pty.create(handshakeRate(m_options.config.crystal), error) || !makeLink(error)) {
        // A link that cannot be made takes the new pty down again, so the state is unplugged as
        // before and plug can be retried.
        m_pty.close();
        return error;
    }
    ++m_ptyGeneration;
    m_registryEntry = registerSim(m_portPath, kDescription);
    m_hosts = m_pty.hostChanges().hosts;
    // Forgets the old port's line: the first bytes announce the setting to the target even if the
    // rate is the same as before.
    m_lineChanged = true;
    m_lineRate = 0;
    m_loggedLineRate = 0;
    note(SimEventKind::Plugged, m_portPath);
    report("plugged " + m_portPath);
    return {};
}

// For board 12, board-%n.bin becomes board-12.bin. A pattern without %n comes back unchanged, so
// successive boards write to the same file.
std::string SimServer::boardFile(const std::string& pattern) const
{
    std::string path = pattern;
    const std::string number = std::to_string(m_target.boardNumber());
    for (std::size_t at = 0; (at = path.find("%n", at)) != std::string::npos; at += number.size())
        path.replace(at, 2, number);
    return path;
}

void SimServer::onSignals()
{
    unsigned char signals[64];
    ssize_t n;
    while ((n = ::read(g_signalPipe[0], signals, sizeof signals)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            switch (signals[i]) {
            case SIGUSR1:
                if (m_target.boardPresent())
                    m_target.reset(ResetCause::Requested);
                break;
            case SIGUSR2:
                if (m_options.flashDump.empty())
                    say("SIGUSR2: no --flash-dump file to write");
                else if (!m_target.boardPresent())
                    say("SIGUSR2: no board to dump");
                else
                    dumpOrComplain(boardFile(m_options.flashDump));
                break;
            // Of the installed signals this leaves SIGINT, SIGTERM and SIGHUP. The loop ends after
            // the current turn, and tearDown() writes the dump.
            default: m_quit = true; break;
            }
        }
    }
}

// The event and the state line follow only after the file was written, so a script that reads the
// line can open the dump.
std::string SimServer::dumpFlash(const std::string& path)
{
    std::string error;
    if (!m_target.dumpFlash(path, error))
        return "cannot write the flash dump " + error;
    note(SimEventKind::Dump, path);
    report("board " + std::to_string(m_target.boardNumber()) + " dumped to " + path);
    return {};
}

// For dumps that no command is waiting on: after an application start, on a signal and at exit. A
// failure is printed even with --quiet, and the program goes on.
void SimServer::dumpOrComplain(const std::string& path)
{
    if (const std::string error = dumpFlash(path); !error.empty())
        std::fprintf(stderr, "halyard-sim: %s\n", error.c_str());
}

}  // namespace halyard::sim
