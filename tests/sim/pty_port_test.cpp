// What the simulator relies on the kernel for: a pty in packet mode with
// EXTPROC reports the host's termios changes and flushes, TCGETS2 gives the
// host's exact rate, inotify sees the host open and close the slave, and a
// host's exclusive flag can be cleared. If one of these fails here, the
// simulator cannot follow its hosts on this system.
#include "sim/pty_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace halyard::sim {
namespace {

constexpr int kWaitMs = 2000;  // against hangs only

struct PtyFixture : ::testing::Test {
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(pty.create(9600, error)) << error;
    }
    void TearDown() override
    {
        if (host >= 0)
            ::close(host);
    }

    void openHost()
    {
        host = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(host, 0);
    }

    // The next packet from the master (waiting for it).
    PtyPort::Packet next()
    {
        pollfd p{pty.masterFd(), POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            return {};
        return pty.read(buffer, sizeof buffer);
    }

    PtyPort pty;
    int host = -1;
    std::uint8_t buffer[1024];
};

TEST_F(PtyFixture, ReportsTheHostsLineChangesWithTheExactRate)
{
    openHost();
    EXPECT_EQ(pty.lineRate(), 9600u) << "the rate the simulator starts the line at";
    for (const std::uint32_t rate : {115200u, 691200u, 1382400u, 76800u}) {
        ASSERT_TRUE(setTtyRate(host, rate));
        const PtyPort::Packet p = next();
        EXPECT_EQ(p.kind, PtyPort::Packet::Control) << rate;
        EXPECT_TRUE(p.lineChanged) << rate;
        EXPECT_EQ(pty.lineRate(), rate);
    }
}

TEST_F(PtyFixture, KeepsReportingAfterAHostClearsExtproc)
{
    openHost();
    termios t{};
    ASSERT_EQ(::tcgetattr(host, &t), 0);
    t.c_lflag = 0;
    ASSERT_EQ(::tcsetattr(host, TCSANOW, &t), 0);
    EXPECT_TRUE(next().lineChanged) << "reported: EXTPROC was set before";
    pty.keepReportingLineChanges();
    EXPECT_TRUE(next().lineChanged) << "our own change back";
    ASSERT_TRUE(setTtyRate(host, 19200));
    EXPECT_TRUE(next().lineChanged) << "still reported";
    EXPECT_EQ(pty.lineRate(), 19200u);
}

TEST_F(PtyFixture, ReportsFlushesAndPassesDataThrough)
{
    openHost();
    ASSERT_EQ(::tcflush(host, TCIOFLUSH), 0);
    const PtyPort::Packet flush = next();
    EXPECT_EQ(flush.kind, PtyPort::Packet::Control);
    EXPECT_TRUE(flush.purged);
    EXPECT_FALSE(flush.lineChanged);

    const std::uint8_t bytes[] = {0x33, 0x71, 0x00, 0xFF};
    ASSERT_EQ(::write(host, bytes, sizeof bytes), 4);
    const PtyPort::Packet data = next();
    ASSERT_EQ(data.kind, PtyPort::Packet::Data);
    ASSERT_EQ(data.size, 4u);
    EXPECT_EQ(0, std::memcmp(buffer, bytes, 4));
}

TEST_F(PtyFixture, SeesHostsComeAndGoAndClearsTheirExclusiveFlag)
{
    if (!pty.canSeeHosts())
        GTEST_SKIP() << "inotify on the pty device is not available here";
    EXPECT_EQ(pty.hostChanges().hosts, 0);
    openHost();
    PtyPort::HostChange change = pty.hostChanges();
    EXPECT_TRUE(change.cameBack);
    EXPECT_EQ(change.hosts, 1);
    ASSERT_EQ(::ioctl(host, TIOCEXCL), 0);
    ::close(host);
    host = -1;
    change = pty.hostChanges();
    EXPECT_TRUE(change.wentIdle);
    EXPECT_EQ(change.hosts, 0);
    pty.clearExclusive();

    openHost();
    int exclusive = -1;
    ASSERT_EQ(::ioctl(host, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

TEST_F(PtyFixture, DiscardingTheHostsInputIsNotReportedAsAPurge)
{
    openHost();
    const std::uint8_t answer = 0x01;
    ASSERT_EQ(pty.write(&answer, 1), 1);
    pty.discardHostInput();
    std::uint8_t got = 0;
    ::fcntl(host, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(::read(host, &got, 1), -1) << "the answer was discarded";
    // A packet with the flush may come, but it must not read as the host's purge.
    pollfd p{pty.masterFd(), POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
        EXPECT_FALSE(pty.read(buffer, sizeof buffer).purged);
    }
}

}  // namespace
}  // namespace halyard::sim
