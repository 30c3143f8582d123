// Child processes for the benchmarks: posix_spawn, wait4 for the child's own
// resource usage.
#include "bench/child_run.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs sibling programs as child processes and turns their exit status and resource usage into a
// ChildResult. Three runners go through spawn and reap in a single call: one discards the output,
// one stops at a marker line, one passes lines to a callback. startChild instead returns a live
// process id, whose memory and CPU can be sampled from /proc until waitChild reaps it. Once
// reaped, a process id must not be used again, since the system may give it to another process.
extern char** environ;

namespace halyard::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(const timeval& t)
{
    // For example 2 s and 500000 us give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e)
        all.emplace_back(*e);
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    // The pointers lead into the strings' own buffers, so the vector passed in must outlive the
    // result and stay unchanged until the exec. The closing null is how exec finds the end of the
    // list.
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Spawns with stdout on `outFd` (-1: /dev/null) and stderr on /dev/null.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int outFd)
{
    std::vector<std::string> argv{benchProgramDir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envv = mergedEnvironment(env);
    auto argp = pointers(argv);
    auto envp = pointers(envv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The callers' pipe ends are close-on-exec; the duplicate made here is not, so the child keeps
    // its standard output and nothing else of the pipe.
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno. argp[0] holds a path with a
    // folder, and PATH is not searched.
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void reap(pid_t pid, ChildResult& r)
{
    int status = 0;
    rusage usage{};
    // A signal arriving in the benchmark can interrupt the wait; without the retry the child would
    // stay unreaped and its figures zero.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // An exit code of 3 is reported as 3, a death by SIGTERM as -1.
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    r.maxRssKiB = usage.ru_maxrss;
}

}  // namespace

std::string benchProgramDir()
{
    // Resolving the link to the running binary makes the sibling programs findable from any
    // working directory.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env)
{
    ChildResult r;
    // Taken before the spawn, so the wall time includes creating the process.
    const auto start = Clock::now();
    const pid_t pid = spawn(program, args, env, -1);
    if (pid < 0)
        return r;
    r.started = true;
    reap(pid, r);
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

ChildResult runUntilMarker(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& marker, double timeoutSeconds)
{
    ChildResult r;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    const auto start = Clock::now();
    // The parent's copy of the write end is closed right after this; while it stayed open, read
    // would never report the end of the child's output.
    const pid_t pid = spawn(program, args, env, out[1]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return r;
    }
    r.started = true;
    std::string text;
    const auto deadline = start + std::chrono::duration<double>(timeoutSeconds);
    while (!r.markerSeen && Clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        // The cast drops fractions, so 0.4 ms left becomes 0. Raising it to at least 1 avoids a
        // busy loop and also a negative timeout, which poll takes as waiting forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(&fd, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The text is kept whole and scanned again after each read, so a marker split over two
        // reads is found once its newline has arrived.
        for (std::size_t begin = 0, eol; (eol = text.find('\n', begin)) != std::string::npos; begin = eol + 1)
            if (text.compare(begin, marker.size(), marker) == 0)
                r.markerSeen = true;
    }
    // Read before the child is ended, so its shutdown does not count. Without a marker this is the
    // time until the wait was given up.
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    ::close(out[0]);
    reap(pid, r);
    return r;
}

ChildResult runReadingLines(const std::string& program, const std::vector<std::string>& args,
                            const std::function<void(const std::string&)>& onLine, double timeoutSeconds,
                            const std::vector<std::string>& env)
{
    ChildResult r;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    const auto start = Clock::now();
    const pid_t pid = spawn(program, args, env, out[1]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return r;
    }
    r.started = true;
    std::string text;
    const auto deadline = start + std::chrono::duration<double>(timeoutSeconds);
    bool timedOut = true;
    while (Clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        // Waiting in slices of 100 ms brings a silent child back to the deadline check.
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            timedOut = false;  // the child closed its output: it is ending
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        std::size_t begin = 0;
        // onLine runs between reads: while it works the pipe is not drained, and its time is part
        // of wallSeconds.
        for (std::size_t eol; (eol = text.find('\n', begin)) != std::string::npos; begin = eol + 1)
            onLine(text.substr(begin, eol - begin));
        // Drops the lines handed on and keeps an unfinished tail for the next read to complete.
        text.erase(0, begin);
    }
    if (timedOut)
        ::kill(pid, SIGTERM);
    ::close(out[0]);
    reap(pid, r);
    // Unlike in runUntilMarker, the time is taken after the reaping and includes the child's
    // ending.
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

int startChild(const std::string& program, const std::vector<std::string>& args, const ChildIo& io)
{
    std::vector<std::string> argv{benchProgramDir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envv = mergedEnvironment({});
    // The argument and environment arrays are built before the fork, because allocating memory in
    // the child is not safe if another thread held the allocator's lock.
    auto argp = pointers(argv);
    auto envp = pointers(envv);
    // Closed by the exec: once it reads the end, the child runs the program
    // (an errno in it: the exec failed).
    int exec[2];
    if (::pipe2(exec, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(exec[0]);
        ::close(exec[1]);
        return -1;
    }
    if (pid == 0) {
        // The child: only calls that are safe after fork, up to the exec.
        const auto wire = [](int from, int to, int flags) {
            // dup2 onto the same descriptor does nothing and would leave close-on-exec set, hence
            // the separate case that clears the flag.
            const int fd = from >= 0 ? from : ::open("/dev/null", flags);
            if (fd == to)
                ::fcntl(fd, F_SETFD, 0);
            else if (fd < 0 || ::dup2(fd, to) < 0)
                ::_exit(127);
        };
        ::close(exec[0]);
        // The wiring below overwrites descriptors 0 to 3, so an error pipe that landed on one of
        // them moves to 4 or above, still close-on-exec.
        if (exec[1] == STDIN_FILENO || exec[1] == STDOUT_FILENO || exec[1] == STDERR_FILENO || exec[1] == 3)
            exec[1] = ::fcntl(exec[1], F_DUPFD_CLOEXEC, 4);
        wire(io.stdinFd, STDIN_FILENO, O_RDONLY);
        wire(io.stdoutFd, STDOUT_FILENO, O_WRONLY);
        wire(io.stderrPath.empty() ? -1 : ::open(io.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
             STDERR_FILENO, O_WRONLY);
        if (io.readyFd >= 0)
            wire(io.readyFd, 3, O_WRONLY);
        if (io.addressLimitBytes > 0) {
            const rlimit limit{io.addressLimitBytes, io.addressLimitBytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // A signal the benchmark ignores would stay ignored in the program.
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argp[0], argp.data(), envp.data());
        // Saved first, since the write may change errno.
        const int error = errno;
        [[maybe_unused]] const ssize_t said = ::write(exec[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(exec[1]);
    int error = 0;
    ssize_t n;
    // Blocks until the exec closes the child's write end, giving 0, or a failed exec sends its
    // errno.
    while ((n = ::read(exec[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(exec[0]);
    // The failed child is reaped here, as the caller gets no process id to wait for.
    if (n > 0) {
        ChildResult ignored;
        reap(pid, ignored);
        return -1;
    }
    return pid;
}

long peakMemoryKiB(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // Skips the six characters of "VmHWM:"; atol passes over the blanks and stops at the unit.
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

ChildResult waitChild(int pid)
{
    ChildResult r;
    // Accepts startChild's -1 and returns a result with started false.
    if (pid < 0)
        return r;
    r.started = true;
    reap(pid, r);
    return r;
}

double processCpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: the fields count from after its ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skips the ')' and the blank after it, so the first field read is number 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // The kernel counts in clock ticks: 150 + 50 ticks at 100 per second are 2 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace halyard::bench
