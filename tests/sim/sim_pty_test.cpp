// The halyard-sim program on its pseudo-terminal, driven the way a host
// drives a serial port: plain POSIX opens, termios rates, reads and writes.
#include "registry/sim_registry.h"
#include "tests/sim/sim_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#ifndef HALYARD_SIM_EXE
#error "HALYARD_SIM_EXE must name the halyard-sim program"
#endif

namespace halyard::sim::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous bounds against hangs only; a healthy simulator answers in microseconds.
constexpr int kAnswerTimeoutMs = 3000;
constexpr auto kFileTimeout = std::chrono::seconds(5);
// How long a test listens to make sure nothing comes.
constexpr int kSilenceMs = 150;

// A file that does not exist yet reads as an empty string, which lets waitForFile poll for a log
// or dump before the program has created it.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls a file until pred(contents) holds.
template <typename Pred>
bool waitForFile(const std::string& path, Pred pred)
{
    const auto deadline = Clock::now() + kFileTimeout;
    while (Clock::now() < deadline) {
        // The whole file is read again each round and may be caught half written, so pred has to
        // reject incomplete contents.
        if (pred(readFile(path)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs one simulator process per test in a temporary directory of its own. start() launches it and
// learns the port, openHost() plays the host, and TearDown() ends whatever is left, so a test may
// stop early at a failed assertion.
class SimProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halyard-sim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }

    void TearDown() override
    {
        closeHost();
        // terminate() sets m_pid to -1 once the process is reaped, also when its exit status is
        // not 0. The second check keeps that case out of the kill: kill(-1, SIGKILL) would reach
        // every process the user may signal.
        if (m_pid > 0 && terminate() != 0 && m_pid > 0) {
            ::kill(m_pid, SIGKILL);  // did not end by itself: do not leave it behind
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_stdin, m_stdout})
            if (fd >= 0)
                ::close(fd);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string file(const char* name) const { return m_dir + "/" + name; }

    // Starts the program and reads the port from its first line.
    void start(std::vector<std::string> args)
    {
        int in[2], out[2];
        // O_CLOEXEC closes the original pipe ends in the child at exec. The copies made by dup2 do
        // not carry the flag, so stdin and stdout stay open.
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        args.insert(args.begin(), {HALYARD_SIM_EXE, "--quiet"});
        m_pid = ::fork();
        ASSERT_GE(m_pid, 0);
        // The child ends with _exit if exec fails, so it does not run the test program's exit
        // handlers or flush its copied output.
        if (m_pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // argv points into the strings of args, which must not change from here to execv; the
            // list has to end with a null pointer.
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];

        std::string line;
        const auto deadline = Clock::now() + kFileTimeout;
        // Bytes are taken one by one to leave anything after the newline in the pipe. If the
        // program dies early, read returns 0 at once, because the parent has closed its own copy
        // of the write end, and the check after the loop fails.
        while (!contains(line, "\n") && Clock::now() < deadline) {
            pollfd p{m_stdout, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char c;
                if (::read(m_stdout, &c, 1) != 1)
                    break;
                line += c;
            }
        }
        ASSERT_TRUE(contains(line, "\n")) << "no port line from halyard-sim";
        line.pop_back();
        m_port = line;
    }

    void openHost(speed_t speed)
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
        m_host = ::open(m_port.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_host, 0) << m_port << ": " << std::strerror(errno);
        setSpeed(speed);
    }

    void setSpeed(speed_t speed)
    {
        // Raw mode matters for binary data: by default a terminal holds input back until a line
        // end and takes byte 3 for an interrupt, and 3 is the status that flash commands answer
        // with.
        termios t{};
        ASSERT_EQ(::tcgetattr(m_host, &t), 0);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&t, speed);
        ASSERT_EQ(::tcsetattr(m_host, TCSANOW, &t), 0);
    }

    void closeHost()
    {
        if (m_host >= 0)
            ::close(m_host);
        m_host = -1;
    }

    // Writes bytes and reads until `expected` bytes came (or a generous time-out).
    Bytes exchange(const Bytes& bytes, std::size_t expected)
    {
        // EXPECT is used because ASSERT needs a function that returns void. A time-out returns
        // what came so far, and the caller's comparison then fails.
        EXPECT_EQ(::write(m_host, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        Bytes got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        while (got.size() < expected && Clock::now() < deadline) {
            pollfd p{m_host, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                std::uint8_t buffer[512];
                const ssize_t n = ::read(m_host, buffer, sizeof buffer);
                if (n > 0)
                    got.insert(got.end(), buffer, buffer + n);
            }
        }
        return got;
    }

    // Writes bytes and listens a little to make sure nothing comes back.
    Bytes unanswered(const Bytes& bytes)
    {
        EXPECT_EQ(::write(m_host, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        Bytes got;
        pollfd p{m_host, POLLIN, 0};
        // One poll is enough: silence lets it run out after 150 ms, and the first byte ends it
        // early and fails the caller's comparison.
        if (::poll(&p, 1, kSilenceMs) > 0) {
            std::uint8_t buffer[512];
            const ssize_t n = ::read(m_host, buffer, sizeof buffer);
            if (n > 0)
                got.assign(buffer, buffer + n);
        }
        return got;
    }

    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_stdin, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
    int terminate()
    {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + kFileTimeout;
        while (Clock::now() < deadline) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    std::string m_dir;
    std::string m_port;
    // -1 stands for no process here and for no open descriptor below. A test that closes or reaps
    // one early has to leave -1 behind, so that TearDown() does not do it twice.
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_host = -1;
};

TEST_F(SimProcess, AnswersSyncAndFramesAndLogsTheHostsRate)
{
    const std::string log = file("log.jsonl");
    start({"--log", log});
    ::close(m_stdin);  // end of input does not end the simulator
    m_stdin = -1;
    openHost(B9600);

    EXPECT_EQ(exchange({0x33}, 1), Bytes{1});
    EXPECT_EQ(exchange(frameBytes(0x36), 11), frameBytes(0x36, le32Bytes(0x00010203)));
    const Bytes to115200{0x2C, 0x08, 0x00, 0x00};
    EXPECT_EQ(exchange(frameBytes(0x34, to115200), 1), Bytes{1});
    EXPECT_EQ(unanswered({0x33}), Bytes{}) << "the target has moved to 115200";
    setSpeed(B115200);
    EXPECT_EQ(exchange(frameBytes(0x34, to115200), 1), Bytes{1});
    EXPECT_EQ(exchange(frameBytes(0x37), 11), frameBytes(0x37, le32Bytes(0x2C00)));

    // The log is written by another process, so it is polled. The last two texts tie a frame to
    // the rate it came at: 0x37 at 115200 after the switch, 0x36 at 9600 before it.
    EXPECT_TRUE(waitForFile(log, [](const std::string& text) {
        return contains(text, "\"event\":\"host-line\",\"baud\":115200") &&
               contains(text, "\"baud\":115200,\"code\":\"0x37\"") &&
               contains(text, "\"baud\":9600,\"code\":\"0x36\"");
    })) << readFile(log);
}

TEST_F(SimProcess, HostMayCloseAndReopenThePort)
{
    const std::string link = file("port");
    const std::string log = file("log.jsonl");
    start({"--link", link, "--log", log});
    EXPECT_EQ(m_port, link);
    EXPECT_TRUE(fs::is_symlink(link));
    const auto sims = listRegisteredSims();
    EXPECT_TRUE(std::any_of(sims.begin(), sims.end(), [&](const RegisteredSim& s) {
        return s.devicePath == link && s.description == "simulated KX40x target";
    }));

    openHost(B9600);
    ASSERT_EQ(::ioctl(m_host, TIOCEXCL), 0);  // as an exclusive serial open does
    EXPECT_EQ(exchange({0x33}, 1), Bytes{1});
    closeHost();
    // The exclusive flag is cleared when the simulator notices the close. Reopening before that
    // could fail with EBUSY, so the log entry is awaited first.
    ASSERT_TRUE(waitForFile(log, [](const std::string& text) { return contains(text, "host-close"); }));

    openHost(B9600);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(m_host, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "cleared when the last host went";
    EXPECT_EQ(exchange({0x33}, 1), Bytes{1});
    EXPECT_EQ(exchange(frameBytes(0x3B, le32Bytes(0x1000)), 1), Bytes{1});
}

TEST_F(SimProcess, FlashDumpHoldsWhatWasProgrammed)
{
    const std::string image = file("image.bin");
    const std::string dump = file("flash.bin");
    const std::string other = file("other.bin");
    std::ofstream(image, std::ios::binary) << "HALYARD";
    start({"--flash-image", image, "--flash-dump", dump, "--flash-size", "65536"});
    openHost(B9600);

    EXPECT_EQ(exchange(frameBytes(0x3B, le32Bytes(0)), 1), Bytes{1});
    EXPECT_EQ(exchange(frameBytes(0x46, le32Bytes(7)), 14), frameBytes(0x46, {'H', 'A', 'L', 'Y', 'A', 'R', 'D'}));

    const Bytes data{0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(exchange(frameBytes(0x3B, le32Bytes(0x1000)), 1), Bytes{1});
    EXPECT_EQ(exchange(frameBytes(0x42, le32Bytes(1)), 1), Bytes{3});
    // The address is set again so that the data lands at 0x1000 whatever the erase did to the
    // address register.
    EXPECT_EQ(exchange(frameBytes(0x3B, le32Bytes(0x1000)), 1), Bytes{1});
    EXPECT_EQ(exchange(frameBytes(0x45, data), 1), Bytes{3});
    EXPECT_EQ(exchange(frameBytes(0x4A), 1), Bytes{1});  // the dump follows a reboot

    // The size is checked first: a dump caught half written is turned down before anything is read
    // at offset 0x1000. The cast matters where char is signed, since 0xDE would otherwise compare
    // as a negative number.
    auto holdsData = [&data](const std::string& flash) {
        return flash.size() == 65536 && flash.compare(0, 7, "HALYARD") == 0 &&
               std::equal(data.begin(), data.end(), flash.begin() + 0x1000,
                          [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    };
    EXPECT_TRUE(waitForFile(dump, holdsData));
    command("dump " + other);
    EXPECT_TRUE(waitForFile(other, holdsData));
}

TEST_F(SimProcess, ResetCommandAndSigtermEndCleanly)
{
    const std::string link = file("port");
    const std::string dump = file("flash.bin");
    start({"--link", link, "--flash-dump", dump});
    openHost(B9600);
    EXPECT_EQ(exchange(frameBytes(0x49), 1), Bytes{1});
    EXPECT_EQ(unanswered(frameBytes(0x36)), Bytes{}) << "the application runs";
    command("reset");
    EXPECT_EQ(exchange(frameBytes(0x36), 11), frameBytes(0x36, le32Bytes(0x00010203)));

    // Removes any dump made earlier, so the size checked below belongs to the one written on exit.
    fs::remove(dump);
    EXPECT_EQ(terminate(), 0);
    // symlink_status looks at the link itself. exists() on the path would follow it, and a
    // leftover link to a vanished terminal would pass as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the simulator";
    EXPECT_EQ(fs::file_size(dump), 512u * 1024) << "dumped at exit";
    const auto sims = listRegisteredSims();
    EXPECT_TRUE(std::none_of(sims.begin(), sims.end(), [&](const RegisteredSim& s) { return s.devicePath == link; }));
}

}  // namespace
}  // namespace halyard::sim::test
