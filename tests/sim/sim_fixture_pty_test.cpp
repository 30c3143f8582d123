// The halyard-sim program modelling a production fixture, driven through the
// shared SimProcess helper and its control socket: boards taken out and put
// in with a flash dump each, the port unplugged and plugged in again, and a
// started application that sync bytes and new handshakes leave running.
#include "registry/sim_registry.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace halyard::sim::test {
namespace {

namespace fs = std::filesystem;
using halyard::test::SimControlReply;
using halyard::test::SimProcess;
using halyard::test::simControl;
using Clock = std::chrono::steady_clock;

constexpr int kAnswerTimeoutMs = 3000;  // against hangs only
constexpr int kSilenceMs = 150;         // listening to make sure nothing comes

// A file that cannot be opened reads as empty and raises no failure here. The callers notice it
// when they compare the size or the contents.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A host's end of the port: plain POSIX opens, termios rates, reads and writes.
class Host {
public:
    ~Host() { close(); }

    // errno when the open failed, 0 when it worked.
    int open(const std::string& path, speed_t speed = B9600)
    {
        // Lets a test call open again on the same object without leaking the earlier descriptor.
        // The simulator then also sees the old host leave before the new one comes.
        close();
        // O_NOCTTY keeps the pty from becoming the test program's controlling terminal.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (m_fd < 0)
            return errno;
        // Raw mode is needed because the protocol is binary. The terminal defaults would echo
        // answers back, hold input until a line end and translate some byte values.
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        // CLOCAL ignores the modem control lines and CREAD switches the receiver on.
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&t, speed);
        ::tcsetattr(m_fd, TCSANOW, &t);
        return 0;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Marks the port as closed, so that the destructor or a second close does nothing.
        m_fd = -1;
    }
    // For the test that needs the bare result of a write on a port that has vanished.
    int fd() const { return m_fd; }

    // Writes bytes and reads until `expected` bytes came, or listens for
    // kSilenceMs when none are expected.
    Bytes exchange(const Bytes& bytes, std::size_t expected)
    {
        EXPECT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        Bytes got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(expected ? kAnswerTimeoutMs : kSilenceMs);
        // With nothing expected the loop runs for the whole listening time and returns whatever
        // arrives, so an unwanted answer appears in the comparison. Otherwise it ends once enough
        // bytes came. Surplus bytes from the last read are kept, and these too make the comparison
        // fail.
        while ((expected == 0 || got.size() < expected) && Clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            // The short poll lets the deadline be checked again at least about every 20 ms.
            if (::poll(&p, 1, 20) > 0) {
                std::uint8_t buffer[512];
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                // A failed or empty read adds nothing, and the loop goes on until the deadline.
                if (n > 0)
                    got.insert(got.end(), buffer, buffer + n);
            }
        }
        return got;
    }
    Bytes unanswered(const Bytes& bytes) { return exchange(bytes, 0); }

private:
    int m_fd = -1;
};

// Looks the port up by its device path in the list of running simulators. For a simulator started
// with a link, that path is the link itself.
bool registered(const std::string& port)
{
    const auto sims = listRegisteredSims();
    return std::any_of(sims.begin(), sims.end(), [&](const RegisteredSim& s) { return s.devicePath == port; });
}

class FixtureSim : public ::testing::Test {
protected:
    std::string file(const char* name) const { return dir.path(name); }
    void start(std::vector<std::string> args)
    {
        // The common options go in front, so each test passes only what is special to it.
        args.insert(args.begin(), {"--quiet", "--fixture"});
        ASSERT_TRUE(sim.start(args)) << "halyard-sim did not start";
    }

    // Members are destroyed in reverse order: the host closes its port first, then the simulator
    // goes, and the folder that holds its dumps, log and sockets goes last.
    halyard::test::TempFolder dir;
    SimProcess sim;
    Host host;
};

TEST_F(FixtureSim, RemovedBoardIsSilentAndEachInsertedBoardIsFreshWithItsOwnDump)
{
    const std::string log = file("log.jsonl");
    // The %n in the dump name becomes the board number, which gives board-1.bin and board-2.bin.
    start({"--flash-size", "65536", "--flash-dump", file("board-%n.bin"), "--log", log});
    ASSERT_EQ(host.open(sim.port()), 0);

    // Board 1 gets a word at 0x1000, the way a run programs it.
    const Bytes data{0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(host.exchange({0x33}, 1), Bytes{1});
    EXPECT_EQ(host.exchange(frameBytes(0x3B, le32Bytes(0x1000)), 1), Bytes{1});
    EXPECT_EQ(host.exchange(frameBytes(0x42, le32Bytes(1)), 1), Bytes{3});
    EXPECT_EQ(host.exchange(frameBytes(0x3B, le32Bytes(0x1000)), 1), Bytes{1});
    EXPECT_EQ(host.exchange(frameBytes(0x45, data), 1), Bytes{3});

    ASSERT_TRUE(sim.removeBoard());
    EXPECT_EQ(host.unanswered({0x33, 0x33}), Bytes{});
    EXPECT_EQ(host.unanswered(frameBytes(0x36)), Bytes{});

    // The reply carries the number of the new board, which counts up from the first one.
    ASSERT_EQ(sim.insertBoard(), 2);
    EXPECT_EQ(host.exchange({0x33}, 1), Bytes{1}) << "the new board's bootloader at 9600";
    EXPECT_EQ(host.exchange(frameBytes(0x3B, le32Bytes(0x1000)), 1), Bytes{1});
    // Reads the four bytes at the address where board 1 was programmed. 0xFF there shows that
    // nothing was carried over. The answer is 11 bytes long, four of them data.
    EXPECT_EQ(host.exchange(frameBytes(0x46, le32Bytes(4)), 11), frameBytes(0x46, Bytes(4, 0xFF))) << "erased";

    // The simulator must have ended before the files are read, because board 2 is still inserted
    // and is dumped only at exit.
    EXPECT_EQ(sim.stop(), 0);
    const Bytes board1 = readFile(file("board-1.bin"));
    const Bytes board2 = readFile(file("board-2.bin"));
    ASSERT_EQ(board1.size(), 65536u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), board1.begin() + 0x1000));
    EXPECT_EQ(board2, Bytes(65536, 0xFF)) << "dumped at exit";

    // One log across the boards, in order: board 1 out, the bytes nobody
    // heard, board 2 in, its frames.
    const Bytes logBytes = readFile(log);
    std::istringstream lines(std::string(logBytes.begin(), logBytes.end()));
    std::vector<std::string> story;
    // Reduces the log to the few events that matter, in file order. A board event with the wrong
    // number is kept as its full line, so the failure shows it. Repeated no-board entries are
    // merged, because the number of entries for the lost bytes does not matter here.
    for (std::string line; std::getline(lines, line);) {
        const auto has = [&line](const char* part) { return line.find(part) != std::string::npos; };
        if (has("\"event\":\"board-removed\""))
            story.push_back(has("\"board\":1") ? "removed 1" : line);
        else if (has("\"event\":\"board-inserted\""))
            story.push_back(has("\"board\":2") ? "inserted 2" : line);
        else if (has("\"event\":\"no-board\"") && (story.empty() || story.back() != "no board"))
            story.push_back("no board");
        else if (has("\"code\":\"0x46\""))
            story.push_back("read");
    }
    EXPECT_EQ(story, (std::vector<std::string>{"removed 1", "no board", "inserted 2", "read"}));
}

TEST_F(FixtureSim, UnpluggedPortVanishesAndPlugsInAgainOnTheSamePath)
{
    const std::string link = file("port");
    start({"--link", link});
    EXPECT_EQ(sim.port(), link);
    ASSERT_EQ(host.open(link), 0);
    EXPECT_EQ(host.exchange({0x33}, 1), Bytes{1});
    EXPECT_EQ(host.exchange(frameBytes(0x3B, le32Bytes(0x1234)), 1), Bytes{1});
    // Resolved while the link still exists, since the device path cannot be found through it after
    // the unplugging.
    const std::string slave = fs::read_symlink(link).string();

    ASSERT_TRUE(sim.unplug());
    // symlink_status looks at the link itself. A plain exists would follow it and would also
    // report a leftover dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the adapter";
    EXPECT_FALSE(fs::exists(slave)) << "and so does the device";
    EXPECT_FALSE(registered(link));
    const std::uint8_t sync = 0x33;
    EXPECT_EQ(::write(host.fd(), &sync, 1), -1) << "the open port fails as a vanished adapter does";
    // Checked right after the write, before another system call can replace the value.
    EXPECT_EQ(errno, EIO);
    Host other;
    EXPECT_EQ(other.open(link), ENOENT);

    // The old descriptor belongs to the vanished device and does not revive, so the host has to
    // open the link again.
    host.close();
    ASSERT_TRUE(sim.plug());
    EXPECT_EQ(sim.port(), link);
    EXPECT_TRUE(registered(link));
    ASSERT_EQ(host.open(link), 0);
    EXPECT_EQ(host.exchange({0x33}, 1), Bytes{1});
    EXPECT_EQ(host.exchange(frameBytes(0x3B, le32Bytes(0x1000)), 1), Bytes{1}) << "the board was not touched";

    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(FixtureSim, StartedApplicationKeepsRunningThroughSyncsAndNewHandshakes)
{
    start({});
    ASSERT_EQ(host.open(sim.port()), 0);
    EXPECT_EQ(host.exchange({0x33}, 1), Bytes{1});
    EXPECT_EQ(host.exchange(frameBytes(0x49), 1), Bytes{1});  // RunApp
    // Waits until the simulator has reported the start, so that the sync bytes below reach the
    // application and not the bootloader.
    EXPECT_TRUE(sim.waitForLine("board 1 started"));

    EXPECT_EQ(host.unanswered(Bytes(5, 0x33)), Bytes{});
    host.close();
    // The port was last set to 9600. Going to 115200 first makes the next open a real change of
    // rate, as in a host's new handshake.
    ASSERT_EQ(host.open(sim.port(), B115200), 0);
    ASSERT_EQ(host.open(sim.port(), B9600), 0);  // a new handshake at 9600
    EXPECT_EQ(host.unanswered({0x33}), Bytes{});

    ASSERT_TRUE(sim.sendCommand("reset", "board 1 reset"));
    EXPECT_EQ(host.exchange({0x33}, 1), Bytes{1});
}

TEST_F(FixtureSim, ControlSocketTakesTheCommandsAndAnswersEachOne)
{
    const std::string control = file("control");
    start({"--control", control, "--flash-dump", file("b%n.bin")});

    SimControlReply reply = simControl(control, "remove");
    EXPECT_TRUE(reply.ok) << reply.error;
    // The dump is reported before the removal, since the flash contents leave with the board.
    EXPECT_EQ(reply.lines, (std::vector<std::string>{"board 1 dumped to " + file("b1.bin"), "board 1 removed"}));
    reply = simControl(control, "remove");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "no board to remove");
    reply = simControl(control, "insert");
    EXPECT_EQ(reply.lines, std::vector<std::string>{"board 2 inserted"});
    reply = simControl(control, "unplug");
    EXPECT_EQ(reply.lines, std::vector<std::string>{"unplugged"});
    EXPECT_EQ(simControl(control, "unplug").error, "already unplugged");
    reply = simControl(control, "plug");
    ASSERT_EQ(reply.lines.size(), 1u);
    ASSERT_TRUE(reply.lines[0].starts_with("plugged /dev/pts/")) << reply.lines[0];
    // "plugged " is 8 characters long, so the rest is the device path. Without a link the new path
    // is not known beforehand and has to be taken from the reply.
    ASSERT_EQ(host.open(reply.lines[0].substr(8)), 0);
    EXPECT_EQ(host.exchange({0x33}, 1), Bytes{1});
    EXPECT_EQ(simControl(control, "bogus").error,
              "unknown command 'bogus' (reset, dump [FILE], remove, insert [FILE], unplug, plug, quit)");

    // The same lines went to stdout, in order.
    for (const char* line : {"board 1 removed", "board 2 inserted", "unplugged"})
        EXPECT_TRUE(sim.waitForLine(line)) << line;
    // Only the start is compared because the kernel picks the pty number.
    EXPECT_TRUE(sim.waitForLineStartingWith("plugged /dev/pts/"));

    EXPECT_TRUE(simControl(control, "quit").ok);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(control))) << "the socket goes at exit";
    // Board 2 was never removed, so this dump comes from the exit.
    EXPECT_TRUE(fs::exists(file("b2.bin")));
}

TEST(SimWithoutFixture, ControlSocketTakesOnlyTheBenchCommandsAndStdoutStaysQuiet)
{
    halyard::test::TempFolder dir;
    const std::string control = dir.path("control");
    SimProcess sim;
    // Started directly and not through the fixture class, which would add the fixture option.
    ASSERT_TRUE(sim.start({"--quiet", "--control", control}));
    const SimControlReply reply = simControl(control, "reset");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_TRUE(reply.lines.empty());
    EXPECT_EQ(simControl(control, "remove").error, "unknown command 'remove' (reset, dump [FILE], quit)");
    EXPECT_EQ(sim.stop(), 0);
    // Read after the stop, when no more output can come.
    EXPECT_EQ(sim.output(), "") << "only the port line";
}

}  // namespace
}  // namespace halyard::sim::test
