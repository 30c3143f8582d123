// The owner-thread rule of the serial port: close() from another thread while
// the owner is busy, open() on another thread taking the port over, and ports
// left behind by a thread that has ended or is still running.
#include "link/serial_port.h"
#include "tests/link/collecting_sink.h"
#include "tests/link/pty_pair.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace halyard::test {
namespace {

// Bound of calls that must return at once: a guard against hangs.
constexpr qint64 kPromptMs = 2000;
// Bound of what the owner must do at one of its next calls.
constexpr int kEventuallyMs = 10000;

template <typename Condition>
bool eventually(Condition condition, int timeoutMs = kEventuallyMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

// Waits for a thread whose body ends with ended.store(true, release). Qt's
// own wait is invisible to ThreadSanitizer (Qt is not instrumented), and a
// thread that has already finished returns from it without any lock; the
// acquire load orders everything the thread did before our next steps.
bool joined(QThread& thread, const std::atomic<bool>& ended)
{
    return thread.wait(kEventuallyMs) && ended.load(std::memory_order_acquire);
}

// True when the bytes are a run of a counter that wraps at 256.
bool isConsecutive(const std::vector<std::uint8_t>& bytes)
{
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (static_cast<std::uint8_t>(bytes[i - 1] + 1) != bytes[i])
            return false;
    }
    return true;
}

class SerialPortThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty.ok()) << "cannot create a pseudo-terminal"; }
    int portDescriptors() const { return pty.openCountOfSlave() - 1; }

    PtyPair pty;
};

TEST_F(SerialPortThreadTest, CloseFromAnotherThreadReturnsAtOnceAndTheBusyOwnerClosesThePort)
{
    CSerialPort port;
    CollectingSink sink;
    port.setSink(&sink);
    std::atomic<int> opened{0};  // 1 open, -1 failed
    std::atomic<std::size_t> receivedSoFar{0};
    std::atomic<bool> ownerDone{false};
    std::atomic<bool> ownerEnded{false};

    // The far end streams a counter as fast as the port takes it and drops
    // what the port writes.
    std::atomic<bool> peerDone{false};
    std::thread peer([&] {
        std::uint8_t chunk[64];
        std::uint8_t next = 0;
        while (!peerDone) {
            for (std::size_t i = 0; i < sizeof chunk; ++i)
                chunk[i] = static_cast<std::uint8_t>(next + i);
            next = static_cast<std::uint8_t>(next + pty.peerWriteSome(chunk));
            pty.peerDiscard();
            QThread::usleep(500);
        }
    });

    std::unique_ptr<QThread> owner(QThread::create([&] {
        if (!port.open(pty.slavePath(), 921600)) {
            opened = -1;
        } else {
            opened = 1;
            const std::uint8_t ping = 0x33;
            while (!ownerDone) {
                port.deliverReceived(200);
                port.write({&ping, 1});
                port.clearDtr();
                receivedSoFar = sink.received.size();
            }
        }
        ownerEnded.store(true, std::memory_order_release);
    }));
    owner->start();

    ASSERT_TRUE(eventually([&] { return opened != 0; }));
    ASSERT_EQ(opened, 1) << port.errorString();
    ASSERT_TRUE(eventually([&] { return receivedSoFar >= 2048; })) << "the stream does not flow";

    QElapsedTimer timer;
    timer.start();
    port.close();
    EXPECT_LT(timer.elapsed(), kPromptMs);
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(eventually([&] { return portDescriptors() == 0; })) << "the owner did not close the port";

    // The owner keeps calling for a while: nothing breaks on the closed port.
    QThread::msleep(50);
    ownerDone = true;
    EXPECT_TRUE(joined(*owner, ownerEnded));
    peerDone = true;
    peer.join();
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(isConsecutive(sink.received)) << "bytes lost, repeated or reordered";
}

TEST_F(SerialPortThreadTest, OpenOnAnotherThreadTakesThePortOverFromItsOwner)
{
    CSerialPort port;
    std::atomic<bool> opened{false};
    std::atomic<bool> ownerDone{false};
    std::atomic<bool> ownerEnded{false};
    std::unique_ptr<QThread> owner(QThread::create([&] {
        opened = port.open(pty.slavePath(), 9600);
        while (!ownerDone)
            port.deliverReceived(50);  // from the moment it lost the port: just waits
        ownerEnded.store(true, std::memory_order_release);
    }));
    owner->start();
    ASSERT_TRUE(eventually([&] { return opened.load(); }));

    // The owner hands the port over at its next wait; a slow owner makes
    // open() give up with a reason, so try until it worked.
    const bool tookOver = eventually([&] {
        if (port.open(pty.slavePath(), 115200))
            return true;
        EXPECT_NE(port.errorString().find("in use by a run in progress"), std::string::npos) << port.errorString();
        return false;
    });
    EXPECT_TRUE(tookOver) << port.errorString();
    EXPECT_EQ(portDescriptors(), 1);
    EXPECT_EQ(readLineState(pty.slaveFd()).outputRate, 115200u);

    // Now this thread owns it; the old owner's calls leave it alone.
    QThread::msleep(100);
    EXPECT_TRUE(port.isOpen());
    const std::uint8_t byte = 0x42;
    port.write({&byte, 1});
    EXPECT_EQ(pty.peerRead(1), std::vector<std::uint8_t>{byte});

    ownerDone = true;
    EXPECT_TRUE(joined(*owner, ownerEnded));
    port.close();
    EXPECT_EQ(portDescriptors(), 0);
}

TEST_F(SerialPortThreadTest, APortLeftOpenByAThreadThatEndedIsClosedByOthers)
{
    CSerialPort port;
    std::atomic<bool> ownerEnded{false};
    const auto openAndEnd = [&] {
        port.open(pty.slavePath(), 9600);
        ownerEnded.store(true, std::memory_order_release);
    };
    std::unique_ptr<QThread> owner(QThread::create(openAndEnd));
    owner->start();
    ASSERT_TRUE(joined(*owner, ownerEnded));
    ASSERT_TRUE(port.isOpen()) << port.errorString();

    QElapsedTimer timer;
    timer.start();
    port.close();  // nobody else would: it closes here
    EXPECT_LT(timer.elapsed(), kPromptMs);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(portDescriptors(), 0);

    // Same for open(), after the ended thread's object is gone as well.
    ownerEnded = false;
    owner.reset(QThread::create(openAndEnd));
    owner->start();
    ASSERT_TRUE(joined(*owner, ownerEnded));
    owner.reset();
    ASSERT_TRUE(port.open(pty.slavePath(), 19200)) << port.errorString();
    EXPECT_EQ(portDescriptors(), 1);
    EXPECT_EQ(readLineState(pty.slaveFd()).outputRate, 19200u);
}

TEST_F(SerialPortThreadTest, DestroyedWhileItsOwnerStillRunsThePortIsClosedOnTheOwnerThread)
{
    // The owner opens the port, then runs an event loop until it is told to quit.
    auto port = std::make_unique<CSerialPort>();
    std::atomic<int> opened{0};  // 1 open, -1 failed
    std::atomic<bool> ownerEnded{false};
    std::unique_ptr<QThread> owner(QThread::create([&] {
        opened = port->open(pty.slavePath(), 9600) ? 1 : -1;
        QEventLoop loop;
        loop.exec();
        ownerEnded.store(true, std::memory_order_release);
    }));
    owner->start();
    ASSERT_TRUE(eventually([&] { return opened != 0; }));
    if (opened != 1) {
        owner->quit();
        ASSERT_TRUE(joined(*owner, ownerEnded));
        FAIL() << port->errorString();
    }

    QElapsedTimer timer;
    timer.start();
    port.reset();
    EXPECT_LT(timer.elapsed(), kPromptMs);
    EXPECT_TRUE(eventually([&] { return portDescriptors() == 0; })) << "the owner's event loop did not close it";

    owner->quit();
    EXPECT_TRUE(joined(*owner, ownerEnded));
}

}  // namespace
}  // namespace halyard::test
