// Opening the serial port: rates, line settings, names of a device, reopening,
// exclusive use and the reasons given when a port cannot be opened.
#include "link/serial_port.h"
#include "protocol/baud_table.h"
#include "tests/link/pty_pair.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halyard::test {
namespace {

// Upper bound for calls that must return at once: a guard against hangs.
constexpr qint64 kPromptMs = 2000;

class SerialPortOpenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty.ok()) << "cannot create a pseudo-terminal"; }

    // One descriptor is the test's own.
    int portDescriptors() const { return pty.openCountOfSlave() - 1; }

    PtyPair pty;
    CSerialPort port;
};

TEST_F(SerialPortOpenTest, OpensByPathRaw8N1WithoutFlowControl)
{
    ASSERT_TRUE(port.open(pty.slavePath(), 115200)) << port.errorString();
    EXPECT_TRUE(port.isOpen());
    EXPECT_TRUE(port.errorString().empty());
    EXPECT_EQ(port.devicePath(), pty.slavePath());
    EXPECT_EQ(portDescriptors(), 1);

    const LineState line = readLineState(pty.slaveFd());
    ASSERT_TRUE(line.ok);
    EXPECT_EQ(line.outputRate, 115200u);
    EXPECT_EQ(line.inputRate, 115200u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_FALSE(line.parity);
    EXPECT_FALSE(line.twoStopBits);
    EXPECT_FALSE(line.hardwareFlow);
    EXPECT_FALSE(line.softwareFlow);
    EXPECT_TRUE(line.raw);
}

TEST_F(SerialPortOpenTest, OpensThroughASymlinkAndByBareName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = dir.filePath("target-port").toStdString();
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);

    ASSERT_TRUE(port.open(link, 9600)) << port.errorString();
    EXPECT_EQ(port.devicePath(), pty.slavePath());
    port.close();

    // "pts/7" stands for /dev/pts/7, as "ttyUSB0" stands for /dev/ttyUSB0.
    const std::string bareName = pty.slavePath().substr(std::string("/dev/").size());
    ASSERT_TRUE(port.open(bareName, 9600)) << port.errorString();
    EXPECT_EQ(port.devicePath(), pty.slavePath());
}

TEST_F(SerialPortOpenTest, SetsEveryRateOfTheBaudTableExactly)
{
    // Both crystal columns, the non-standard rates (28800, 76800, 128000,
    // 153600, 256000, 307200, 691200, 1382400) included. Each open also
    // replaces the port open before it.
    for (const BaudRateRow& row : kBaudRateTable) {
        for (const std::uint32_t rate : {row.rate16Mhz, row.rate32Mhz}) {
            SCOPED_TRACE(rate);
            ASSERT_TRUE(port.open(pty.slavePath(), rate)) << port.errorString();
            const LineState line = readLineState(pty.slaveFd());
            EXPECT_EQ(line.outputRate, rate);
            EXPECT_EQ(line.inputRate, rate);
            EXPECT_EQ(line.dataBits, 8);
        }
    }
    EXPECT_EQ(portDescriptors(), 1);
}

TEST_F(SerialPortOpenTest, ReopeningAtAnotherRateLeavesExactlyOnePortOpen)
{
    ASSERT_TRUE(port.open(pty.slavePath(), 9600));
    ASSERT_TRUE(port.open(pty.slavePath(), 115200)) << port.errorString();
    EXPECT_EQ(portDescriptors(), 1);
    EXPECT_EQ(readLineState(pty.slaveFd()).outputRate, 115200u);

    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(portDescriptors(), 0);
    port.close();  // on a closed port: nothing happens
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(portDescriptors(), 0);
}

TEST_F(SerialPortOpenTest, DestructionClosesThePort)
{
    {
        CSerialPort scoped;
        ASSERT_TRUE(scoped.open(pty.slavePath(), 19200));
        EXPECT_EQ(portDescriptors(), 1);
    }
    EXPECT_EQ(portDescriptors(), 0);
}

TEST_F(SerialPortOpenTest, LineSettingsFollowTheDcbNumbering)
{
    // A pty keeps stop bits and flow control but forces 8 data bits without
    // parity, so only those two are observable here.
    struct Case {
        int byteSize, stopBits, parity, ctsFlow, rtsControl;
        bool twoStop, hardwareFlow;
    };
    const Case cases[] = {
        {8, 0, 0, 0, 0, false, false},  // what the system always uses
        {7, 2, 2, 0, 0, true, false},   // 7E2
        {8, 0, 1, 0, 1, false, false},  // odd parity, RTS held high
        {8, 0, 0, 1, 0, false, true},   // CTS output flow
        {8, 0, 0, 0, 2, false, true},   // RTS handshake
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.byteSize << "/" << c.stopBits << "/" << c.parity << "/" << c.ctsFlow
                                        << "/" << c.rtsControl);
        ASSERT_TRUE(port.open(pty.slavePath(), 57600, c.byteSize, c.stopBits, c.parity, c.ctsFlow, c.rtsControl))
            << port.errorString();
        const LineState line = readLineState(pty.slaveFd());
        EXPECT_EQ(line.twoStopBits, c.twoStop);
        EXPECT_EQ(line.hardwareFlow, c.hardwareFlow);
        EXPECT_FALSE(line.softwareFlow);
        EXPECT_EQ(line.outputRate, 57600u);
    }
}

TEST_F(SerialPortOpenTest, RefusesSettingsItCannotHonourAndLeavesNothingOpen)
{
    struct Case {
        std::uint32_t rate;
        int byteSize, stopBits, parity, ctsFlow, rtsControl;
    };
    const Case cases[] = {
        {115200, 9, 0, 0, 0, 0}, {115200, 4, 0, 0, 0, 0},  // data bits
        {115200, 8, 3, 0, 0, 0}, {115200, 8, 1, 0, 0, 0},  // stop bits (1.5 has no termios form)
        {115200, 8, 0, 5, 0, 0}, {115200, 8, 0, 0, 0, 3},  // parity, RTS toggle
        {0, 8, 0, 0, 0, 0},                                 // no rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.byteSize << "/" << c.stopBits << "/" << c.parity
                                        << "/" << c.rtsControl);
        ASSERT_TRUE(port.open(pty.slavePath(), 9600));
        EXPECT_FALSE(port.open(pty.slavePath(), c.rate, c.byteSize, c.stopBits, c.parity, c.ctsFlow, c.rtsControl));
        EXPECT_FALSE(port.isOpen());
        EXPECT_FALSE(port.errorString().empty());
        EXPECT_EQ(portDescriptors(), 0);
    }
}

TEST_F(SerialPortOpenTest, ModemLineCallsOnAPtyKeepThePortUsable)
{
    // A pty has no DTR or RTS: opening (which lowers both) and toggling DTR
    // must not fail or disturb the port.
    ASSERT_TRUE(port.open(pty.slavePath(), 9600)) << port.errorString();
    port.setDtr();
    port.clearDtr();
    port.purge();
    EXPECT_TRUE(port.isOpen());
    const std::uint8_t sync = 0x33;
    port.write({&sync, 1});
    EXPECT_EQ(pty.peerRead(1), std::vector<std::uint8_t>{sync});
}

TEST_F(SerialPortOpenTest, ASecondPortOnTheSameDeviceIsRefused)
{
    ASSERT_TRUE(port.open(pty.slavePath(), 115200)) << port.errorString();

    // The lock file refuses it, whoever the user is; through another name of
    // the same device too.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = dir.filePath("alias").toStdString();
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
    for (const std::string& name : {pty.slavePath(), link}) {
        SCOPED_TRACE(name);
        CSerialPort second;
        EXPECT_FALSE(second.open(name, 115200));
        EXPECT_FALSE(second.isOpen());
        EXPECT_NE(second.errorString().find("in use by another program"), std::string::npos) << second.errorString();
    }

    // The first one is undisturbed; once it is closed the device is free.
    const std::uint8_t byte = 0x5A;
    port.write({&byte, 1});
    EXPECT_EQ(pty.peerRead(1), std::vector<std::uint8_t>{byte});
    port.close();
    CSerialPort later;
    EXPECT_TRUE(later.open(pty.slavePath(), 115200)) << later.errorString();
}

// A program killed between creating its lock file and writing its process id
// into it leaves an empty file. The port stays usable once that file is
// plainly abandoned; an empty file that is brand new or held by its owner
// still refuses it.
TEST_F(SerialPortOpenTest, AnAbandonedEmptyLockFileDoesNotShutOutThePort)
{
    const std::string lockFile = serialPortLockFile(pty.slavePath());
    ASSERT_FALSE(lockFile.empty());
    // The same file Qt SerialPort takes while the port is open.
    ASSERT_TRUE(port.open(pty.slavePath(), 115200)) << port.errorString();
    struct stat info {};
    ASSERT_EQ(::stat(lockFile.c_str(), &info), 0) << lockFile;
    EXPECT_GT(info.st_size, 0);
    port.close();
    ASSERT_NE(::access(lockFile.c_str(), F_OK), 0) << lockFile << " is left behind by a closed port";

    struct Case {
        const char* what;
        int ageMs;
        bool held;  // a flock on it, as its owner keeps one
        bool opens;
    };
    const Case cases[] = {
        {"abandoned a second ago", 1000, false, true},
        {"abandoned a while ago", 20000, false, true},
        {"just created by a program taking the lock", 0, false, false},
        {"held by its owner", 1000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << lockFile << ": " << std::strerror(errno);
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const timespec then{now.tv_sec - c.ageMs / 1000, now.tv_nsec};
        const timespec times[2] = {then, then};
        ASSERT_EQ(::futimens(fd, times), 0);
        if (c.held)
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

        CSerialPort other;
        EXPECT_EQ(other.open(pty.slavePath(), 115200), c.opens) << other.errorString();
        if (c.opens) {
            // The port's own lock now: written, and gone when it closes.
            ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
            EXPECT_GT(info.st_size, 0);
            other.close();
            EXPECT_NE(::access(lockFile.c_str(), F_OK), 0);
        } else {
            EXPECT_NE(other.errorString().find("in use by another program"), std::string::npos)
                << other.errorString();
            EXPECT_EQ(::stat(lockFile.c_str(), &info), 0) << "the lock file was removed";
            ::unlink(lockFile.c_str());
        }
        ::close(fd);
    }
}

TEST_F(SerialPortOpenTest, ExclusiveModeShutsOutProgramsThatIgnoreLockFiles)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may open a tty despite TIOCEXCL, so the exclusive flag cannot be observed";
    ASSERT_TRUE(port.open(pty.slavePath(), 115200)) << port.errorString();
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(other, -1);
    EXPECT_EQ(errno, EBUSY);
    if (other >= 0)
        ::close(other);

    port.close();
    const int afterClose = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(afterClose, 0);
    if (afterClose >= 0)
        ::close(afterClose);
}

TEST_F(SerialPortOpenTest, PermissionProblemIsExplained)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root is never refused by file permissions";
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0), 0);
    EXPECT_FALSE(port.open(pty.slavePath(), 115200));
    EXPECT_NE(port.errorString().find("No permission"), std::string::npos) << port.errorString();
    EXPECT_EQ(portDescriptors(), 0);
}

TEST(SerialPortOpenFailure, NamesThatAreNoSerialPortFailPromptlyWithAReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string plainFile = dir.filePath("image.bin").toStdString();
    std::ofstream(plainFile) << "not a tty";
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it blocking would hang
    const std::string dangling = dir.filePath("dangling").toStdString();
    ASSERT_EQ(::symlink("/nonexistent/ttyUSB9", dangling.c_str()), 0);

    struct Case {
        std::string name;
        std::string reason;  // part of the explanation
    };
    const Case cases[] = {
        {"", "No serial port chosen"},
        {"/nonexistent/ttyUSB9", "was not found"},
        {"ttyHalyardNoSuchPort", "was not found"},
        {dangling, "was not found"},
        {dir.path().toStdString(), "is a folder, not a serial port"},
        {plainFile, "is a regular file, not a serial port"},
        {fifo, "is not a serial port"},
        {"/dev/null", "is not a serial port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSerialPort port;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(port.open(c.name, 115200));
        EXPECT_LT(timer.elapsed(), kPromptMs);
        EXPECT_FALSE(port.isOpen());
        EXPECT_NE(port.errorString().find(c.reason), std::string::npos) << port.errorString();
    }
}

TEST_F(SerialPortOpenTest, AFailedOpenClosesThePortOpenBefore)
{
    ASSERT_TRUE(port.open(pty.slavePath(), 9600));
    EXPECT_FALSE(port.open("/nonexistent/ttyUSB9", 9600));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(portDescriptors(), 0);
    // And a success after a failure forgets the old reason.
    ASSERT_TRUE(port.open(pty.slavePath(), 9600));
    EXPECT_TRUE(port.errorString().empty());
}

}  // namespace
}  // namespace halyard::test
