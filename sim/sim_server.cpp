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
#include <sys/stat.h>
#include <unistd.h>

namespace halyard::sim {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxPacketsPerTurn = 64;  // then look at the other inputs again
// Answers the host does not read pile up here; beyond this they are dropped.
constexpr std::size_t kMaxPendingTx = 1024 * 1024;
// Longest sleep of the event loop while something is scheduled.
constexpr std::chrono::nanoseconds kMaxPollWait = std::chrono::seconds(1);
// Timer slack while the wire is modelled: the default 50 us would add a
// twentieth of a page's wire time at 1382400 baud to every wake-up.
constexpr unsigned long kWireTimerSlackNs = 1000;
// While the wire is modelled the loop wakes this much before an answer is due
// and spins the rest: a sleeping process wakes 50-150 us late on a busy or
// virtual machine, which would count as line time lost on every page.
constexpr std::chrono::nanoseconds kWireWakeAhead = std::chrono::microseconds(200);
constexpr const char* kDescription = "simulated KX40x target";

int g_signalPipe[2] = {-1, -1};

extern "C" void onSignal(int signo)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignals(std::string& error)
{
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
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

SimServer::SimServer(SimOptions options)
    : m_options(std::move(options)), m_target(m_options.config), m_rx(kReadChunk)
{
    m_target.setListener([this](const SimEvent& e) { onEvent(e); });
}

SimServer::~SimServer()
{
    if (m_log)
        std::fclose(m_log);
}

void SimServer::say(const std::string& line) const
{
    if (!m_options.quiet)
        std::fprintf(stderr, "halyard-sim: %s\n", line.c_str());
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
    if (e.kind == SimEventKind::AppStarted && !m_options.flashDump.empty())
        m_dumpAfterRun = true;
    // The console gets the story, not every unanswered sync byte.
    const bool quietKind = (e.kind == SimEventKind::Sync && e.answer.empty()) || e.kind == SimEventKind::HostPurged;
    if (!m_options.quiet && !quietKind)
        std::fprintf(stderr, "%s\n", toText(e, m_startMs).c_str());
}

bool SimServer::setUp()
{
    std::string error;
    m_startMs = SteadyClock::instance().nowMs();
    if (!m_options.flashImage.empty()) {
        std::ifstream in(m_options.flashImage, std::ios::binary);
        const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
    m_portPath = m_pty.slavePath();
    if (!m_options.linkPath.empty()) {
        struct stat st {};
        if (::lstat(m_options.linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "halyard-sim: %s exists and is not a symlink; not replacing it\n",
                             m_options.linkPath.c_str());
                return false;
            }
            ::unlink(m_options.linkPath.c_str());  // left behind by an earlier run
        }
        if (::symlink(m_pty.slavePath().c_str(), m_options.linkPath.c_str()) != 0) {
            std::fprintf(stderr, "halyard-sim: cannot create %s: %s\n", m_options.linkPath.c_str(),
                         std::strerror(errno));
            return false;
        }
        m_linkCreated = true;
        m_portPath = m_options.linkPath;
    }
    if (m_options.config.wire.pacing)
        ::prctl(PR_SET_TIMERSLACK, kWireTimerSlackNs);
    m_registryEntry = registerSim(m_portPath, kDescription);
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

void SimServer::tearDown()
{
    if (!m_options.flashDump.empty())
        dumpFlash(m_options.flashDump);
    unregisterSim(m_registryEntry);
    if (m_linkCreated) {
        // Only our own link: another simulator may have taken the name since.
        char target[4096];
        const ssize_t n = ::readlink(m_options.linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_pty.slavePath())
            ::unlink(m_options.linkPath.c_str());
    }
    if (m_log)
        std::fflush(m_log);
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

std::optional<std::chrono::nanoseconds> SimServer::pollTimeout() const
{
    if (m_outgoing.empty())
        return std::nullopt;
    auto wait = m_outgoing.front().due - std::chrono::steady_clock::now();
    if (m_options.config.wire.pacing)
        wait -= kWireWakeAhead;
    return std::clamp<std::chrono::nanoseconds>(wait, std::chrono::nanoseconds::zero(), kMaxPollWait);
}

void SimServer::serve()
{
    while (!m_quit) {
        pollfd fds[4] = {
            {g_signalPipe[0], POLLIN, 0},
            {m_pty.notifyFd(), POLLIN, 0},
            {m_pty.masterFd(), static_cast<short>(POLLIN | (m_tx.empty() ? 0 : POLLOUT)), 0},
            {m_stdinOpen ? STDIN_FILENO : -1, POLLIN, 0},
        };
        // ppoll: the wire model needs waits far shorter than a millisecond.
        const auto timeout = pollTimeout();
        timespec wait{};
        if (timeout) {
            wait.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
        }
        if (::ppoll(fds, 4, timeout ? &wait : nullptr, nullptr) < 0 && errno != EINTR) {
            say(std::string("poll: ") + std::strerror(errno));
            return;
        }
        // Signals and commands first: a command given before the host's next
        // bytes (a reset, say) takes effect before them.
        if (fds[0].revents & POLLIN)
            onSignals();
        if (fds[3].revents & (POLLIN | POLLHUP))
            onStdin();
        // Opens and closes before data: a host's open comes before its first bytes.
        onHostOpens();
        if (fds[2].revents & (POLLERR | POLLNVAL) || (fds[2].revents & POLLHUP && !(fds[2].revents & POLLIN))) {
            say("the pty failed");
            return;
        }
        if (fds[2].revents & POLLIN)
            onMaster();
        sendDue();
        if (m_dumpAfterRun) {
            m_dumpAfterRun = false;
            dumpFlash(m_options.flashDump);
        }
        if (m_log)
            std::fflush(m_log);
    }
}

void SimServer::onHostOpens()
{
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
            onData(m_rx.data(), packet.size);
            break;
        }
    }
}

std::uint32_t SimServer::pacingRate() const
{
    const WireModel& wire = m_options.config.wire;
    if (!wire.pacing)
        return 0;
    return wire.wireRate != 0 ? wire.wireRate : m_pty.lineRate();
}

void SimServer::onData(const std::uint8_t* bytes, std::size_t size)
{
    const std::uint32_t rate = m_pty.lineRate();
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
    const TimePoint received = m_options.config.wire.pacing ? m_pacer.receive(now, size, pacingRate()) : now;
    schedule(m_target.receive({bytes, size}, rate), received);
}

void SimServer::schedule(std::vector<SimChunk> chunks, TimePoint received)
{
    const std::uint32_t wireRate = pacingRate();
    for (SimChunk& chunk : chunks) {
        TimePoint due = received + std::chrono::milliseconds(chunk.delayMs);
        if (m_options.config.wire.pacing)
            due = m_pacer.transmit(due, chunk.bytes.size(), wireRate);
        const auto at = std::find_if(m_outgoing.begin(), m_outgoing.end(),
                                     [due](const Outgoing& o) { return o.due > due; });
        m_outgoing.insert(at, Outgoing{due, std::move(chunk)});
    }
}

void SimServer::sendDue()
{
    TimePoint now = std::chrono::steady_clock::now();
    if (m_options.config.wire.pacing && !m_outgoing.empty() && m_outgoing.front().due > now &&
        m_outgoing.front().due - now <= kWireWakeAhead) {
        while (now < m_outgoing.front().due)
            now = std::chrono::steady_clock::now();
    }
    if (m_outgoing.empty() || m_outgoing.front().due > now)
        return;
    const std::uint32_t rate = m_pty.lineRate();
    while (!m_outgoing.empty() && m_outgoing.front().due <= now) {
        Outgoing o = std::move(m_outgoing.front());
        m_outgoing.pop_front();
        if (m_hosts == 0) {
            SimEvent e;
            e.kind = SimEventKind::AnswerLost;
            e.timeMs = SteadyClock::instance().nowMs();
            e.answer = std::move(o.chunk.bytes);
            e.note = "no host has the port open";
            m_target.record(std::move(e));
            continue;
        }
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
        if (!line.empty())
            onCommand(line);
    }
}

void SimServer::onCommand(const std::string& line)
{
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : trim(line.substr(space + 1));
    if (word == "reset") {
        m_target.reset(ResetCause::Requested);
    } else if (word == "quit") {
        m_quit = true;
    } else if (word == "dump") {
        const std::string path = argument.empty() ? m_options.flashDump : argument;
        if (path.empty())
            std::fprintf(stderr, "halyard-sim: dump needs a file (or --flash-dump)\n");
        else
            dumpFlash(path);
    } else {
        std::fprintf(stderr, "halyard-sim: unknown command '%s' (reset, dump [FILE], quit)\n", line.c_str());
    }
}

void SimServer::onSignals()
{
    unsigned char signals[64];
    ssize_t n;
    while ((n = ::read(g_signalPipe[0], signals, sizeof signals)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            switch (signals[i]) {
            case SIGUSR1: m_target.reset(ResetCause::Requested); break;
            case SIGUSR2:
                if (m_options.flashDump.empty())
                    say("SIGUSR2: no --flash-dump file to write");
                else
                    dumpFlash(m_options.flashDump);
                break;
            default: m_quit = true; break;
            }
        }
    }
}

bool SimServer::dumpFlash(const std::string& path)
{
    std::string error;
    if (!m_target.dumpFlash(path, error)) {
        std::fprintf(stderr, "halyard-sim: cannot write the flash dump %s\n", error.c_str());
        return false;
    }
    note(SimEventKind::Dump, path);
    return true;
}

}  // namespace halyard::sim
