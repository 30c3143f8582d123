/*
 * Runs the simulator as a child process, driven by lines on its standard input and read through
 * its standard output; simControl() instead sends a single command over a Unix socket. start() has
 * to succeed first, and it takes the first output line as the port. Later output gathers in one
 * buffer with a mark for how far lines have been handed out, so waiting for a certain line uses up
 * those before it, while output() still returns the whole text.
 */
#include "tests/support/sim_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; start() passes it on so that the child gets the
// test's environment.
extern char** environ;

namespace halyard::test {

// Looks for the simulator in the directory of the running test binary, whatever the current
// directory is. If the link cannot be read, the bare file name remains.
std::string SimProcess::executablePath()
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "halyard-sim").string();
}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start(const std::vector<std::string>& args, int timeoutMs)
{
    // Ends an earlier run before the buffers are cleared, so that none of its lines can be matched
    // in the new one.
    stop();
    m_port.clear();
    m_pending.clear();
    m_taken = 0;
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; holding a copy of in[1], it
    // would never see its input end. The duplicates made below for stdin and stdout do not carry
    // the flag.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    const std::string exe = executablePath();
    std::vector<std::string> argvStore{exe};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    // Pointers are taken only once argvStore is complete, since a later insertion could move the
    // strings.
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    // The child's ends are closed here whether or not the spawn worked. With out[1] still open in
    // the parent, a read would never report end of file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    m_pid = pid;
    m_stdin = in[1];
    // Made non-blocking next, so that output() can drain what is there and return, and the loop
    // below can read even after a poll that timed out.
    m_stdout = out[0];
    ::fcntl(m_stdout, F_SETFL, ::fcntl(m_stdout, F_GETFL) | O_NONBLOCK);

    // The first line is the port.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            m_port = m_pending.substr(0, nl);
            // Only the port line is removed; lines that came with it stay for nextLine(), whose
            // mark starts at 0.
            m_pending.erase(0, nl + 1);
            return !m_port.empty();
        }
        pollfd p{m_stdout, POLLIN, 0};
        ::poll(&p, 1, 50);
        char buf[512];
        const ssize_t n = ::read(m_stdout, buf, sizeof buf);
        if (n > 0)
            m_pending.append(buf, static_cast<std::size_t>(n));
        else if (n == 0)
            break;  // it exited
    }
    stop();
    return false;
}

std::string SimProcess::output()
{
    if (m_stdout >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_stdout, buf, sizeof buf)) > 0)
            m_pending.append(buf, static_cast<std::size_t>(n));
    }
    return m_pending;
}

// Looks in the buffer before checking the time, so a timeout of 0 still returns a line that has
// arrived. With "a\nb\n" and the mark at 0, it returns "a" and moves the mark to 2. A line without
// its newline stays in the buffer.
std::optional<std::string> SimProcess::nextLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        output();
        const auto nl = m_pending.find('\n', m_taken);
        if (nl != std::string::npos) {
            std::string line = m_pending.substr(m_taken, nl - m_taken);
            m_taken = nl + 1;
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || m_stdout < 0)
            return std::nullopt;
        pollfd p{m_stdout, POLLIN, 0};
        // A hang-up together with POLLIN means there is still output to read, so only a hang-up
        // alone ends the wait.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) > 0 && (p.revents & POLLHUP) &&
            !(p.revents & POLLIN))
            return std::nullopt;  // it has gone
    }
}

std::optional<std::string> SimProcess::waitForLineStartingWith(const std::string& prefix, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // One deadline covers all the lines skipped. Once it has passed, a wait of 0 still goes
        // through lines already buffered.
        const auto line = nextLine(static_cast<int>(std::max<long long>(left, 0)));
        if (!line)
            return std::nullopt;
        if (line->starts_with(prefix))
            return line;
    }
}

bool SimProcess::waitForLine(const std::string& line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const auto got = nextLine(static_cast<int>(std::max<long long>(left, 0)));
        if (!got)
            return false;
        if (*got == line)
            return true;
    }
}

bool SimProcess::sendCommand(const std::string& line, const std::string& expect, int timeoutMs)
{
    return command(line) && waitForLine(expect, timeoutMs);
}

// Passes over board lines with another ending: waiting for " removed" skips "board 3 inserted".
std::optional<std::string> SimProcess::waitForBoardLine(const std::string& suffix, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        auto line = waitForLineStartingWith("board ", static_cast<int>(std::max<long long>(left, 0)));
        if (!line || line->ends_with(suffix))
            return line;
    }
}

int SimProcess::insertBoard(const std::string& imageFile, int timeoutMs)
{
    if (!command(imageFile.empty() ? "insert" : "insert " + imageFile))
        return 0;
    const auto line = waitForBoardLine(" inserted", timeoutMs);  // "board N inserted"
    // Skips the six characters of "board "; atoi then stops at the next space, so "board 12
    // inserted" gives 12. 0 stands for failure.
    return line ? std::atoi(line->c_str() + 6) : 0;
}

bool SimProcess::removeBoard(int timeoutMs)
{
    return command("remove") && waitForBoardLine(" removed", timeoutMs).has_value();
}

bool SimProcess::unplug(int timeoutMs)
{
    return sendCommand("unplug", "unplugged", timeoutMs);
}

bool SimProcess::plug(int timeoutMs)
{
    if (!command("plug"))
        return false;
    const auto line = waitForLineStartingWith("plugged ", timeoutMs);
    if (!line)
        return false;
    // The port is taken anew from the text after "plugged ", so read it again after a replug.
    m_port = line->substr(8);
    return true;
}

bool SimProcess::command(const std::string& line)
{
    if (m_stdin < 0)
        return false;
    const std::string text = line + "\n";
    return ::write(m_stdin, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Returns the exit code, 128 plus the signal number if a signal ended the child (143 for SIGTERM),
// or -1 if none was running.
int SimProcess::stop()
{
    int result = -1;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Give it a moment to clean up, then make sure.
        for (int i = 0; i < 200; ++i) {
            // Polls without blocking, 200 times at 10 ms, which gives the child about two seconds.
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            ::usleep(10000);
        }
        // Still negative means the child was not reaped above. The blocking wait after SIGKILL
        // reaps it, so no zombie is left.
        if (result < 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            result = 128 + SIGKILL;
        }
        // Forgotten once reaped, so that a second stop() cannot signal an unrelated process that
        // was given the same number.
        m_pid = -1;
    }
    if (m_stdin >= 0)
        ::close(m_stdin);
    if (m_stdout >= 0)
        ::close(m_stdout);
    // With -1 here command() refuses and nextLine() stops waiting, though lines already buffered
    // can still be taken.
    m_stdin = m_stdout = -1;
    return result;
}

// Sends one command per connection and collects the lines of the answer until "ok" or "error: "
// ends it. Lines received before an error or a timeout stay in the reply.
SimControlReply simControl(const std::string& socketPath, const std::string& command, int timeoutMs)
{
    SimControlReply reply;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, because the copy below needs room for the terminating null.
    if (socketPath.size() >= sizeof address.sun_path) {
        reply.error = "socket path too long";
        return reply;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        reply.error = std::string("cannot connect: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return reply;
    }
    const std::string text = command + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by default
    // end the test process.
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        reply.error = std::string("cannot send: ") + std::strerror(errno);
        ::close(fd);
        return reply;
    }
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Set in advance for the ways out of the loop by break: timeout, closed connection or failed
    // read.
    reply.error = "no answer";
    for (;;) {
        // Handles each complete line before reading more; a partial one waits for the rest.
        for (std::size_t nl; (nl = received.find('\n')) != std::string::npos;) {
            std::string line = received.substr(0, nl);
            received.erase(0, nl + 1);
            if (line == "ok") {
                reply.ok = true;
                reply.error.clear();
                ::close(fd);
                return reply;
            }
            if (line.starts_with("error: ")) {
                reply.error = line.substr(7);
                ::close(fd);
                return reply;
            }
            reply.lines.push_back(std::move(line));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

}  // namespace halyard::test
