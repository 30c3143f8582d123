// Bytes through the serial port: writes reach the far end, every received
// byte reaches the sink once and in order, waits end as soon as a byte is
// there and last their full time otherwise, and purge drops both directions.
#include "link/serial_port.h"
#include "tests/link/collecting_sink.h"
#include "tests/link/pty_pair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>
#include <thread>


namespace halyard::test {
namespace {

// Generous bound on a wait that must end early: a guard, not a speed test.
constexpr qint64 kEarlyBoundMs = 3000;
// Bound of a whole transfer in these tests.
constexpr qint64 kTransferBoundMs = 20000;

std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    std::mt19937 random(seed);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class SerialPortTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << "cannot create a pseudo-terminal";
        port.setSink(&sink);
        ASSERT_TRUE(port.open(pty.slavePath(), 115200)) << port.errorString();
    }

    PtyPair pty;
    CSerialPort port;
    CollectingSink sink;
};

TEST_F(SerialPortTransferTest, WrittenBytesReachTheFarEnd)
{
    const std::vector<std::uint8_t> frame = randomBytes(263 + 7, 1);
    port.write(frame);
    // No event loop runs and the port is not called again: the bytes arrive
    // only because write() handed them to the driver itself.
    EXPECT_EQ(pty.peerRead(frame.size()), frame);
}

TEST_F(SerialPortTransferTest, DeliversWhatIsAlreadyThereWithoutWaiting)
{
    const std::vector<std::uint8_t> answer{0x01, 0x02, 0x03};
    ASSERT_TRUE(pty.peerWrite(answer));
    ASSERT_TRUE(pty.waitQueuedForPort(static_cast<int>(answer.size())));
    port.deliverReceived(0);
    EXPECT_EQ(sink.received, answer);
    EXPECT_EQ(sink.deliveries, 1);

    port.deliverReceived(0);  // nothing new: no call of the sink
    EXPECT_EQ(sink.deliveries, 1);
}

TEST_F(SerialPortTransferTest, AWaitEndsAsSoonAsAByteArrives)
{
    std::thread peer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::uint8_t status = 0x01;
        pty.peerWrite({&status, 1});
    });
    QElapsedTimer timer;
    timer.start();
    port.deliverReceived(60000);
    const qint64 elapsed = timer.elapsed();
    peer.join();
    EXPECT_LT(elapsed, kEarlyBoundMs);
    EXPECT_EQ(sink.received, std::vector<std::uint8_t>{0x01});
}

TEST_F(SerialPortTransferTest, AWaitWithoutBytesLastsItsFullTimeWithoutSpinning)
{
    constexpr std::uint32_t kWaitMs = 150;  // several wait slices
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuMs();
    port.deliverReceived(kWaitMs);
    EXPECT_GE(timer.elapsed(), kWaitMs);
    EXPECT_LT(timer.elapsed(), kEarlyBoundMs);
    EXPECT_LT(threadCpuMs() - cpuBefore, kWaitMs / 2.0);  // asleep, not polling in a loop
    EXPECT_EQ(sink.deliveries, 0);
}

TEST_F(SerialPortTransferTest, AClosedPortLetsTheTimePassAndDeliversNothing)
{
    ASSERT_TRUE(pty.peerWrite(std::vector<std::uint8_t>{0x01}));
    port.close();
    constexpr std::uint32_t kWaitMs = 60;
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuMs();
    port.deliverReceived(kWaitMs);
    EXPECT_GE(timer.elapsed(), kWaitMs);
    EXPECT_LT(threadCpuMs() - cpuBefore, kWaitMs / 2.0);
    EXPECT_EQ(sink.deliveries, 0);

    const std::uint8_t byte = 0x33;
    port.write({&byte, 1});  // nothing happens
    port.setDtr();
    port.purge();
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortTransferTest, AFarEndThatHungUpNeitherSpinsNorBreaksTheWaitAndClosesThePort)
{
    pty.hangUp();  // the adapter is gone
    constexpr std::uint32_t kWaitMs = 100;
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuMs();
    port.deliverReceived(kWaitMs);
    EXPECT_GE(timer.elapsed(), kWaitMs);
    EXPECT_LT(threadCpuMs() - cpuBefore, kWaitMs / 2.0);
    const std::uint8_t byte = 0x33;
    port.write({&byte, 1});  // a failing write is not reported
    EXPECT_EQ(sink.deliveries, 0);
    // Closed, so that whoever waits on it (a station waiting for its next
    // board) sees that the device went away and opens it again later.
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortTransferTest, BytesReadWhileWritingAreDeliveredOnceAfterwards)
{
    // Waiting for a write to leave also reads what is waiting to be read;
    // those bytes stay for the next delivery.
    const std::vector<std::uint8_t> early{0x10, 0x11, 0x12, 0x13};
    ASSERT_TRUE(pty.peerWrite(early));
    ASSERT_TRUE(pty.waitQueuedForPort(static_cast<int>(early.size())));
    const std::uint8_t byte = 0x33;
    port.write({&byte, 1});
    EXPECT_EQ(sink.deliveries, 0);

    port.deliverReceived(0);
    port.deliverReceived(0);
    EXPECT_EQ(sink.received, early);
}

TEST_F(SerialPortTransferTest, BytesQtReadAheadComeBeforeThoseTheDriverStillHolds)
{
    // An event loop on the port's thread lets Qt read ahead into its own
    // buffer; what the driver receives afterwards is newer and comes second.
    const std::vector<std::uint8_t> early{0x21, 0x22, 0x23};
    ASSERT_TRUE(pty.peerWrite(early));
    ASSERT_TRUE(pty.waitQueuedForPort(static_cast<int>(early.size())));
    QElapsedTimer timer;
    timer.start();
    while (pty.queuedForPort() > 0 && timer.elapsed() < kEarlyBoundMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(pty.queuedForPort(), 0) << "Qt did not read ahead";
    const std::vector<std::uint8_t> late{0x31, 0x32};
    ASSERT_TRUE(pty.peerWrite(late));
    ASSERT_TRUE(pty.waitQueuedForPort(static_cast<int>(late.size())));

    port.deliverReceived(0);
    EXPECT_EQ(sink.received, early);
    port.deliverReceived(0);
    EXPECT_EQ(sink.received, (std::vector<std::uint8_t>{0x21, 0x22, 0x23, 0x31, 0x32}));
}

TEST_F(SerialPortTransferTest, PurgeDropsReceivedBytesWhereverTheyWait)
{
    // Some bytes in the driver, some already read into the port's buffer.
    ASSERT_TRUE(pty.peerWrite(std::vector<std::uint8_t>{0xA0, 0xA1}));
    ASSERT_TRUE(pty.waitQueuedForPort(2));
    const std::uint8_t byte = 0x33;
    port.write({&byte, 1});  // reads the two bytes into the buffer
    ASSERT_TRUE(pty.peerWrite(std::vector<std::uint8_t>{0xB0, 0xB1, 0xB2}));
    ASSERT_TRUE(pty.waitQueuedForPort(3));

    port.purge();
    EXPECT_EQ(pty.queuedForPort(), 0);
    port.deliverReceived(30);
    EXPECT_EQ(sink.deliveries, 0);

    // The port goes on working after a purge.
    ASSERT_TRUE(pty.peerWrite(std::vector<std::uint8_t>{0xC0}));
    port.deliverReceived(5000);
    EXPECT_EQ(sink.received, std::vector<std::uint8_t>{0xC0});
}

TEST_F(SerialPortTransferTest, EveryByteOfAStreamArrivesOnceAndInOrderWhileWriting)
{
    // The far end sends 12 KB in random chunks at random moments and reads
    // everything the port writes; the port writes 4 KB in random frames
    // between deliveries of random length.
    const std::vector<std::uint8_t> inbound = randomBytes(12 * 1024, 7);
    const std::vector<std::uint8_t> outbound = randomBytes(4 * 1024, 8);
    std::vector<std::uint8_t> outboundSeen;

    std::thread peer([&] {
        std::mt19937 random(9);
        std::size_t sent = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kTransferBoundMs &&
               (sent < inbound.size() || outboundSeen.size() < outbound.size())) {
            if (sent < inbound.size()) {
                const std::size_t chunk = std::min<std::size_t>(1 + random() % 700, inbound.size() - sent);
                if (!pty.peerWrite({inbound.data() + sent, chunk}))
                    break;
                sent += chunk;
            }
            const std::vector<std::uint8_t> got = pty.peerRead(4096, static_cast<int>(random() % 3));
            outboundSeen.insert(outboundSeen.end(), got.begin(), got.end());
        }
    });

    std::mt19937 random(10);
    std::size_t written = 0;
    QElapsedTimer timer;
    timer.start();
    while (sink.received.size() < inbound.size() && timer.elapsed() < kTransferBoundMs) {
        if (written < outbound.size()) {
            const std::size_t frame = std::min<std::size_t>(1 + random() % 270, outbound.size() - written);
            port.write({outbound.data() + written, frame});
            written += frame;
        }
        port.deliverReceived(random() % 4);
    }
    while (written < outbound.size()) {
        const std::size_t frame = std::min<std::size_t>(270, outbound.size() - written);
        port.write({outbound.data() + written, frame});
        written += frame;
    }
    peer.join();

    EXPECT_EQ(sink.received.size(), inbound.size());
    EXPECT_TRUE(sink.received == inbound) << "received bytes differ from the bytes sent";
    EXPECT_EQ(outboundSeen.size(), outbound.size());
    EXPECT_TRUE(outboundSeen == outbound) << "the far end saw other bytes than were written";
}

}  // namespace
}  // namespace halyard::test
