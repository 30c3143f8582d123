#include "tests/support/sim_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halyard::test {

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
    stop();
    int in[2], out[2];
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
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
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
    m_stdout = out[0];
    ::fcntl(m_stdout, F_SETFL, ::fcntl(m_stdout, F_GETFL) | O_NONBLOCK);

    // The first line is the port.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            m_port = m_pending.substr(0, nl);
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

bool SimProcess::command(const std::string& line)
{
    if (m_stdin < 0)
        return false;
    const std::string text = line + "\n";
    return ::write(m_stdin, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int SimProcess::stop()
{
    int result = -1;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Give it a moment to clean up, then make sure.
        for (int i = 0; i < 200; ++i) {
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            ::usleep(10000);
        }
        if (result < 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            result = 128 + SIGKILL;
        }
        m_pid = -1;
    }
    if (m_stdin >= 0)
        ::close(m_stdin);
    if (m_stdout >= 0)
        ::close(m_stdout);
    m_stdin = m_stdout = -1;
    return result;
}

}  // namespace halyard::test
