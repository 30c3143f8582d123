// halyard-sim with its wire model, spoken to over the pty: an exchange takes
// at least the line time of its bytes (10 bits each) at the host's rate, or
// at the --wire-rate given. Only lower bounds: they hold on any machine.
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace halyard::sim::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAnswerTimeoutMs = 5000;  // against hangs only

// A raw host on the port at 9600 baud (the 16 MHz handshake rate).
class Host {
public:
    explicit Host(const std::string& port) : m_fd(::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        termios t{};
        if (m_fd < 0 || ::tcgetattr(m_fd, &t) != 0)
            return;
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B9600);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~Host()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // Writes the bytes and reads `expected` bytes back (fewer on a time-out).
    Bytes exchange(const Bytes& out, std::size_t expected)
    {
        if (::write(m_fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            return {};
        Bytes in;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        while (in.size() < expected && Clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                in.insert(in.end(), buffer, buffer + n);
        }
        return in;
    }

private:
    int m_fd;
};

TEST(SimWireModel, ExchangesTakeAtLeastTheirLineTime)
{
    struct Case {
        std::vector<std::string> args;
        std::uint32_t rate;  // the rate the bytes are paced at
    };
    const Case cases[] = {
        {{"--wire-model"}, 9600},        // the host's own rate
        {{"--wire-rate", "2400"}, 2400}, // given on the command line
        {{"--wire-model", "--wire-spin-us", "0"}, 9600},  // sleeping until due is never early either
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        halyard::test::SimProcess sim;
        ASSERT_TRUE(sim.start(args));
        Host host(sim.port());
        ASSERT_TRUE(host.ok());
        ASSERT_EQ(host.exchange({0x33}, 1), Bytes{1});  // sync

        // ReadVersion: a 7-byte frame out, an 11-byte response back.
        const auto start = Clock::now();
        EXPECT_EQ(host.exchange(frameBytes(0x36), 11), frameBytes(0x36, le32Bytes(0x00010203)));
        const auto took = Clock::now() - start;
        const auto lineTime = std::chrono::nanoseconds(18LL * 10 * 1'000'000'000 / c.rate);
        EXPECT_GE(took, lineTime) << "paced at " << c.rate << " baud";
    }
}

}  // namespace
}  // namespace halyard::sim::test
