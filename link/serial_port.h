// The serial (UART) link to the target, on Qt SerialPort. Opens one port
// exclusively at a rate of the baud-rate table (non-standard rates included),
// 8N1 without flow control and with DTR and RTS low, and hands received bytes
// to the sink on the thread that waits for them: there is no reader thread.
//
// Threads. The QSerialPort is created by open() on the calling thread and
// destroyed by close(): the thread that opens the port is its owner and the
// only one that writes, waits, purges and toggles DTR (Qt needs it to be a
// QThread or the main thread, because the port keeps socket notifiers). Any
// thread may call close() and isOpen(): close() from another thread only sets
// a flag and returns at once; the owner honours it at its next call, at the
// latest one wait slice (kWaitSliceMs) later, by closing the port, and
// isOpen() reports false from the moment the flag is set. The other thread
// never touches the QSerialPort, so a close request cannot race with the
// owner inside waitForReadyRead. open() on another thread asks the owner to
// close the same way and waits up to kHandOverWaitMs for it. A port whose
// owner thread has ended is closed by whichever thread calls close(), open()
// or the destructor; destroyed from another thread while the owner still
// runs, the port is handed to the owner's event loop (deleteLater) to close.
// Destroy the object only while no thread is inside one of its calls.
#pragma once

#include "protocol/link.h"

#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QSerialPort;

namespace halyard {

// Longest single wait for received bytes; bounds how long the owner takes to
// notice a close request from another thread.
inline constexpr std::uint32_t kWaitSliceMs = 20;
// Time allowed for handing written bytes to the driver, on top of the time
// the bytes need on the wire at the open rate.
inline constexpr std::uint32_t kWriteFlushBaseMs = 1000;
// How long open() on another thread waits for the owner to close its port.
inline constexpr std::uint32_t kHandOverWaitMs = 5 * kWaitSliceMs;
// Most bytes handed to the sink from one read of the driver.
inline constexpr std::size_t kReadChunk = 4096;

// The lock file Qt SerialPort takes for a device (a path below /dev): in the
// first lock folder it can use, "LCK.." and the name below /dev with '/' as
// '_' (/dev/pts/3 -> /var/lock/LCK..pts_3). Empty when there is no such folder.
std::string serialPortLockFile(const std::string& device);

// A lock file left behind by a program killed while it was taking the lock:
// empty (the owner writes its process id right after creating it), held by
// nobody (the owner holds a flock on it for as long as it runs) and older than
// kAbandonedLockAgeMs (the owner writes within microseconds). Qt SerialPort
// cannot tell whose lock it is and refuses the port until the file is 30 s
// old, so open() removes such a file and tries again.
inline constexpr std::uint32_t kAbandonedLockAgeMs = 200;
bool removeAbandonedLockFile(const std::string& lockFile);

class CSerialPort final : public ILink {
public:
    CSerialPort();
    ~CSerialPort() override;

    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // 8 data bits, one stop bit, no parity, no flow control.
    bool open(const std::string& portName, std::uint32_t baudRate) override;
    // portName: a device path (/dev/ttyUSB0, a pty, a symlink) or a bare name
    // (ttyUSB0 stands for /dev/ttyUSB0). The line values keep the Win32 DCB
    // numbering: byteSize 5..8; stopBits 0 one, 1 one and a half, 2 two;
    // parity 0 none, 1 odd, 2 even, 3 mark, 4 space; ctsFlow non-zero for CTS
    // output flow control; rtsControl 0 RTS low, 1 RTS high, 2 RTS handshake.
    // Opens exclusively (lock file and TIOCEXCL; an abandoned lock file is
    // removed, see removeAbandonedLockFile), lowers DTR and RTS, asks
    // the driver for low latency and purges both directions. On failure
    // nothing is left open and errorString() says why in plain words.
    bool open(const std::string& portName, std::uint32_t baudRate, int byteSize, int stopBits, int parity,
              int ctsFlow, int rtsControl);
    void close() override;
    bool isOpen() const override;

    void write(std::span<const std::uint8_t> bytes) override;
    void setDtr() override;
    void clearDtr() override;
    void purge() override;

    // The sink is called on the owner thread from deliverReceived(); it must
    // not call deliverReceived() itself.
    void setSink(IByteSink* sink) override { m_sink = sink; }
    void deliverReceived(std::uint32_t maxWaitMs) override;

    std::string errorString() const override;

    // Device path actually opened (symlinks resolved), empty when closed.
    std::string devicePath() const;

private:
    // The port when the caller is its owner and no close is pending;
    // honours a pending close request (and then returns nullptr).
    QSerialPort* usablePort();
    void closeNow();
    // Asks the owner on another thread to close its port and waits up to
    // kHandOverWaitMs for it; true when no other live thread holds a port.
    bool releaseOtherThreadsPort();
    void setDtrLevel(bool high);
    void flushWrites(QSerialPort& port, std::size_t byteCount);
    // Writes what the driver takes at once, without blocking; returns how much.
    static std::size_t writeToDriver(QSerialPort& port, std::span<const std::uint8_t> bytes);
    enum class ReadOutcome { Delivered, Nothing, DeviceGone };
    // One read of what the driver holds, handed to the sink.
    ReadOutcome readFromDriver(int handle);
    // Hands the sink what QSerialPort has already read into its own buffer.
    void deliverBuffered(QSerialPort& port);
    bool fail(std::string reason);
    // Must hold m_stateLock. True when the owner thread has ended or is gone.
    bool ownerGone() const;

    // Written by the owner under m_stateLock; other threads read them under
    // the lock, the owner also without it.
    std::unique_ptr<QSerialPort> m_port;
    QPointer<QThread> m_owner;
    std::string m_devicePath;
    std::uint32_t m_baudRate = 0;

    mutable std::mutex m_stateLock;
    std::condition_variable m_closedByOwner;
    bool m_closing = false;  // between taking the port and having closed it
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_closeRequested{false};  // set by another thread, honoured by the owner
    std::string m_error;                        // guarded by m_stateLock

    IByteSink* m_sink = nullptr;
    std::vector<std::uint8_t> m_received;  // reused for every delivery
};

}  // namespace halyard
