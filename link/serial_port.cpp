// CSerialPort on QSerialPort: opening with plain-words failure reasons, the
// owner-thread rule with close requests from other threads, and delivery of
// received bytes while the owner waits.
#include "link/serial_port.h"

#include <QDeadlineTimer>
#include <QSerialPort>

#include <algorithm>
#include <ctime>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace halyard {
namespace {

namespace fs = std::filesystem;

// ---- line settings -------------------------------------------------------

struct LineSettings {
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    bool rtsHigh = false;  // without RTS handshake
};

// Indexed by the Win32 DCB values (ONESTOPBIT 0, ONE5STOPBITS 1, TWOSTOPBITS 2;
// NOPARITY 0, ODDPARITY 1, EVENPARITY 2, MARKPARITY 3, SPACEPARITY 4).
constexpr std::array<QSerialPort::StopBits, 3> kStopBits{QSerialPort::OneStop, QSerialPort::OneAndHalfStop,
                                                         QSerialPort::TwoStop};
constexpr std::array<QSerialPort::Parity, 5> kParities{QSerialPort::NoParity, QSerialPort::OddParity,
                                                       QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                       QSerialPort::SpaceParity};
enum RtsControl { kRtsLow = 0, kRtsHigh = 1, kRtsHandshake = 2 };

// The settings, or why they cannot be used.
std::optional<LineSettings> lineSettingsFor(int byteSize, int stopBits, int parity, int ctsFlow, int rtsControl,
                                            std::string& why)
{
    LineSettings s;
    if (byteSize < 5 || byteSize > 8) {
        why = std::to_string(byteSize) + " data bits are not supported (5 to 8 are).";
        return std::nullopt;
    }
    s.dataBits = static_cast<QSerialPort::DataBits>(byteSize);
    if (stopBits < 0 || stopBits >= static_cast<int>(kStopBits.size())) {
        why = "Stop-bit setting " + std::to_string(stopBits) + " is not supported.";
        return std::nullopt;
    }
    s.stopBits = kStopBits[static_cast<std::size_t>(stopBits)];
    if (s.stopBits == QSerialPort::OneAndHalfStop) {
        why = "One and a half stop bits are not supported on this system.";
        return std::nullopt;
    }
    if (parity < 0 || parity >= static_cast<int>(kParities.size())) {
        why = "Parity setting " + std::to_string(parity) + " is not supported.";
        return std::nullopt;
    }
    s.parity = kParities[static_cast<std::size_t>(parity)];
    if (rtsControl < kRtsLow || rtsControl > kRtsHandshake) {
        why = "RTS control " + std::to_string(rtsControl) + " is not supported.";
        return std::nullopt;
    }
    // Qt knows one hardware flow control: RTS/CTS together.
    if (ctsFlow != 0 || rtsControl == kRtsHandshake)
        s.flow = QSerialPort::HardwareControl;
    s.rtsHigh = rtsControl == kRtsHigh;
    return s;
}

// ---- what a port name refers to ----------------------------------------

const char kChooseDeviceHint[] = " Choose a serial device such as /dev/ttyUSB0.";

std::string notFoundText(const std::string& path)
{
    return "Serial port " + path + " was not found. Check that the adapter is plugged in, then choose the port again.";
}

// What the file system says about a port name, learnt without opening it.
struct DeviceFacts {
    std::string path;          // the name as a path
    std::string device;        // the device itself, symlinks resolved
    std::string refusal;       // why it cannot be a serial port; empty when it may be one
    bool accessible = true;    // the file mode allows reading and writing
    std::string permissionText;  // what to do about a refused permission
};

// True when the system knows the character device and it is no terminal
// (/dev/null, /dev/zero, ...): such a device is never opened, because opening
// some of them has effects of its own.
bool knownNotTerminal(dev_t device)
{
    constexpr unsigned kPtySlaveMajorFirst = 136;  // pty slaves have no sysfs entry
    constexpr unsigned kPtySlaveMajorLast = 143;
    const unsigned devMajor = major(device);
    if (devMajor >= kPtySlaveMajorFirst && devMajor <= kPtySlaveMajorLast)
        return false;
    std::error_code ec;
    const fs::path subsystem = fs::read_symlink(
        "/sys/dev/char/" + std::to_string(devMajor) + ":" + std::to_string(minor(device)) + "/subsystem", ec);
    return !ec && subsystem.filename() != "tty";
}

std::string groupName(gid_t gid)
{
    std::array<char, 1024> buffer{};
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->gr_name;
}

std::string permissionText(const std::string& path, const struct stat& info)
{
    std::string text = "No permission to open serial port " + path + ".";
    const bool groupMayUse = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    const std::string group = groupName(info.st_gid);
    if (groupMayUse && info.st_gid != 0 && !group.empty()) {
        text += " Add your user to the group '" + group + "' (sudo usermod -aG " + group +
                " $USER), then log in again.";
    } else {
        text += " Only its owner may use it; ask the administrator for read and write access (a udev rule).";
    }
    return text;
}

// "ttyUSB0" stands for /dev/ttyUSB0; paths are taken as they are.
DeviceFacts examineDevice(const std::string& portName)
{
    DeviceFacts facts;
    const bool isPath = portName.starts_with('/') || portName.starts_with("./") || portName.starts_with("../");
    facts.path = isPath ? portName : "/dev/" + portName;
    const std::string& path = facts.path;

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        facts.refusal = (error == ENOENT || error == ENOTDIR)
                            ? notFoundText(path)
                            : "Cannot open serial port " + path + ": " + std::strerror(error) + ".";
        return facts;
    }
    if (S_ISDIR(info.st_mode))
        facts.refusal = path + " is a folder, not a serial port." + kChooseDeviceHint;
    else if (S_ISREG(info.st_mode))
        facts.refusal = path + " is a regular file, not a serial port." + kChooseDeviceHint;
    else if (!S_ISCHR(info.st_mode) || knownNotTerminal(info.st_rdev))
        facts.refusal = path + " is not a serial port." + kChooseDeviceHint;
    if (!facts.refusal.empty())
        return facts;

    // The real device, so that every name of it shares one lock file.
    std::error_code ec;
    facts.device = fs::canonical(path, ec).string();
    if (ec)
        facts.refusal = notFoundText(path);
    facts.accessible = ::access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES;
    facts.permissionText = permissionText(path, info);
    return facts;
}

// Why Qt could not open (or set up) a device that looked like a terminal.
std::string openFailureText(const DeviceFacts& facts, const QSerialPort& port, std::uint32_t baudRate)
{
    const std::string& path = facts.path;
    const std::string detail = port.errorString().toStdString();
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return notFoundText(path);
    case QSerialPort::PermissionError:
        // Refused by the file mode, or by a lock (lock file, exclusive open).
        if (!facts.accessible)
            return facts.permissionText;
        return "Serial port " + path + " is in use by another program. Close that program (or its connection " +
               "to the port), then try again.";
    case QSerialPort::UnsupportedOperationError:
        return path + " cannot be used as a serial port at " + std::to_string(baudRate) + " baud (" + detail + ")." +
               kChooseDeviceHint;
    default:
        return "Cannot open serial port " + path + ": " + detail + ".";
    }
}

// A pty has no modem lines; that is no reason to refuse it.
bool lineCallOk(QSerialPort& port, bool succeeded)
{
    if (succeeded)
        return true;
    if (port.error() == QSerialPort::UnsupportedOperationError) {
        port.clearError();
        return true;
    }
    return false;
}

// USB adapters hand over a short answer at once instead of after their
// latency timer. Drivers that refuse (a pty) lose nothing.
void requestLowLatency(QSerialPort& port)
{
    struct serial_struct serial {};
    const int fd = port.handle();
    if (::ioctl(fd, TIOCGSERIAL, &serial) == -1 || (serial.flags & ASYNC_LOW_LATENCY))
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &serial);
}

// Wire time of byteCount bytes at 10 bits each.
std::uint32_t wireTimeMs(std::size_t byteCount, std::uint32_t baudRate)
{
    if (baudRate == 0)
        return 0;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(byteCount) * 10 * 1000 + baudRate - 1) / baudRate);
}

void sleepUntil(const QDeadlineTimer& deadline)
{
    const qint64 left = deadline.remainingTime();
    if (left > 0)
        QThread::msleep(static_cast<unsigned long>(left));
}

}  // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort()
{
    std::unique_ptr<QSerialPort> port;
    bool closeHere = true;
    {
        std::lock_guard lock(m_stateLock);
        port = std::move(m_port);
        closeHere = m_owner.data() == QThread::currentThread() || ownerGone();
        m_open = false;
    }
    // The owner thread still runs but is outside our calls: its socket
    // notifiers may only be released there.
    if (port && !closeHere)
        port.release()->deleteLater();
}

std::string serialPortLockFile(const std::string& device)
{
    // Qt SerialPort's folders, in its order: the first readable one where the
    // file exists or may be made.
    static const char* const kFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                           "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
    std::string name = device.starts_with("/dev/") ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* folder : kFolders) {
        const std::string path = std::string(folder) + "/LCK.." + name;
        if (::access(folder, R_OK) != 0)
            continue;
        if (::access(path.c_str(), F_OK) == 0 || ::access(folder, W_OK) == 0)
            return path;
    }
    return {};
}

bool removeAbandonedLockFile(const std::string& lockFile)
{
    if (lockFile.empty())
        return false;
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool removed = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const long long ageMs = (now.tv_sec - info.st_mtim.tv_sec) * 1000LL +
                                (now.tv_nsec - info.st_mtim.tv_nsec) / 1000000;
        // Held while it is removed, so that no owner can take it meanwhile.
        if (ageMs >= kAbandonedLockAgeMs && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat again {};
            // Still the same empty file under that name.
            removed = ::stat(lockFile.c_str(), &again) == 0 && again.st_ino == info.st_ino &&
                      again.st_dev == info.st_dev && again.st_size == 0 && ::unlink(lockFile.c_str()) == 0;
        }
    }
    ::close(fd);
    return removed;
}

bool CSerialPort::open(const std::string& portName, std::uint32_t baudRate)
{
    return open(portName, baudRate, 8, 0, 0, 0, 0);
}

bool CSerialPort::open(const std::string& portName, std::uint32_t baudRate, int byteSize, int stopBits, int parity,
                       int ctsFlow, int rtsControl)
{
    if (!releaseOtherThreadsPort())
        return fail("Serial port " + devicePath() + " is still in use by a run in progress.");
    closeNow();
    {
        std::lock_guard lock(m_stateLock);
        m_error.clear();
    }

    std::string why;
    const std::optional<LineSettings> line = lineSettingsFor(byteSize, stopBits, parity, ctsFlow, rtsControl, why);
    if (!line)
        return fail(why);
    if (baudRate == 0 || baudRate > static_cast<std::uint32_t>(std::numeric_limits<qint32>::max()))
        return fail(std::to_string(baudRate) + " baud is not a usable rate.");

    if (portName.empty())
        return fail(std::string("No serial port chosen.") + kChooseDeviceHint);
    const DeviceFacts facts = examineDevice(portName);
    if (!facts.refusal.empty())
        return fail(facts.refusal);
    const std::string& path = facts.path;

    auto port = std::make_unique<QSerialPort>();
    port->setPortName(QString::fromStdString(facts.device));
    // Applied by open(): every rate of the table, non-standard ones included.
    port->setBaudRate(static_cast<qint32>(baudRate));
    port->setDataBits(line->dataBits);
    port->setStopBits(line->stopBits);
    port->setParity(line->parity);
    port->setFlowControl(line->flow);
    if (!port->open(QIODevice::ReadWrite)) {
        // A program killed while it took the lock leaves an empty lock file
        // that would refuse the port for half a minute.
        if (port->error() != QSerialPort::PermissionError ||
            !removeAbandonedLockFile(serialPortLockFile(facts.device)) || !port->open(QIODevice::ReadWrite))
            return fail(openFailureText(facts, *port, baudRate));
    }

    const bool linesSet = lineCallOk(*port, port->setDataTerminalReady(false)) &&
                          (line->flow == QSerialPort::HardwareControl ||
                           lineCallOk(*port, port->setRequestToSend(line->rtsHigh)));
    if (!linesSet)
        return fail("Cannot set the modem lines of serial port " + path + ": " + port->errorString().toStdString() +
                    ".");
    requestLowLatency(*port);
    if (!port->clear(QSerialPort::AllDirections))
        return fail("Cannot clear serial port " + path + ": " + port->errorString().toStdString() + ".");
    port->clearError();

    std::lock_guard lock(m_stateLock);
    m_port = std::move(port);
    m_owner = QThread::currentThread();
    m_devicePath = facts.device;
    m_baudRate = baudRate;
    m_closeRequested = false;
    m_open = true;
    return true;
}

void CSerialPort::close()
{
    {
        std::lock_guard lock(m_stateLock);
        if (!m_port)
            return;
        if (m_owner.data() != QThread::currentThread() && !ownerGone()) {
            m_closeRequested = true;  // the owner closes it at its next call
            return;
        }
    }
    // Our own port, or one whose thread has ended and so never calls again.
    closeNow();
}

bool CSerialPort::releaseOtherThreadsPort()
{
    std::unique_lock lock(m_stateLock);
    const auto released = [this] { return (!m_port && !m_closing) || ownerGone(); };
    if (released() || m_owner.data() == QThread::currentThread())
        return true;
    if (m_port)
        m_closeRequested = true;
    return m_closedByOwner.wait_for(lock, std::chrono::milliseconds(kHandOverWaitMs),
                                    released);
}

bool CSerialPort::isOpen() const
{
    return m_open.load(std::memory_order_acquire) && !m_closeRequested.load(std::memory_order_acquire);
}

void CSerialPort::closeNow()
{
    std::unique_ptr<QSerialPort> port;
    {
        std::lock_guard lock(m_stateLock);
        if (!m_port)
            return;
        port = std::move(m_port);
        m_closing = true;
        m_open = false;
        m_closeRequested = false;
        m_devicePath.clear();
        m_baudRate = 0;
    }
    // Destroyed (and so closed, lock file released) outside the lock: other
    // threads' isOpen() and close() never wait for the driver.
    port.reset();
    {
        std::lock_guard lock(m_stateLock);
        m_closing = false;
    }
    m_closedByOwner.notify_all();
}

bool CSerialPort::ownerGone() const
{
    return m_owner.isNull() || m_owner->isFinished();
}

QSerialPort* CSerialPort::usablePort()
{
    if (!m_open.load(std::memory_order_acquire))
        return nullptr;
    {
        std::lock_guard lock(m_stateLock);
        if (m_owner.data() != QThread::currentThread())
            return nullptr;  // only the owner uses the port
    }
    if (m_closeRequested.load(std::memory_order_acquire)) {
        closeNow();
        return nullptr;
    }
    return m_port.get();
}

void CSerialPort::write(std::span<const std::uint8_t> bytes)
{
    QSerialPort* port = usablePort();
    if (!port || bytes.empty())
        return;
    // Straight to the driver when Qt holds nothing unsent: a frame then costs
    // one write() instead of QSerialPort's buffer, write notifier and polls,
    // tens of microseconds on every page. Whatever the driver does not take
    // at once (a full queue) goes the Qt way, in order behind it.
    const std::size_t sent = port->bytesToWrite() == 0 ? writeToDriver(*port, bytes) : 0;
    if (sent == bytes.size())
        return;
    const auto rest = bytes.subspan(sent);
    port->write(reinterpret_cast<const char*>(rest.data()), static_cast<qint64>(rest.size()));
    flushWrites(*port, rest.size());
}

std::size_t CSerialPort::writeToDriver(QSerialPort& port, std::span<const std::uint8_t> bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(port.handle(), bytes.data() + sent, bytes.size() - sent);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // full, or failing: the rest goes through Qt, which reports as before
    }
    return sent;
}

void CSerialPort::flushWrites(QSerialPort& port, std::size_t byteCount)
{
    // QSerialPort only buffers a write; the bytes reach the driver when an
    // event loop runs or when we wait for them here, which must happen before
    // the caller starts its answer time-out.
    const QDeadlineTimer deadline(kWriteFlushBaseMs + wireTimeMs(byteCount, m_baudRate), Qt::PreciseTimer);
    while (port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!port.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            break;  // not reported: the missing answer shows it
    }
}

void CSerialPort::setDtr()
{
    setDtrLevel(true);
}

void CSerialPort::clearDtr()
{
    setDtrLevel(false);
}

void CSerialPort::setDtrLevel(bool high)
{
    QSerialPort* port = usablePort();
    if (!port)
        return;
    if (!lineCallOk(*port, port->setDataTerminalReady(high)))
        port->clearError();  // not reported, like a failing write
}

void CSerialPort::purge()
{
    // Qt's own buffers hold what was read but not yet delivered and what was
    // written but not yet handed over; clear() drops them with the driver's.
    if (QSerialPort* port = usablePort())
        port->clear(QSerialPort::AllDirections);
}

void CSerialPort::deliverReceived(std::uint32_t maxWaitMs)
{
    const QDeadlineTimer deadline(maxWaitMs, Qt::PreciseTimer);
    QSerialPort* port = usablePort();
    // Whatever Qt read before (an event loop on the owner thread may have
    // run) is older than what the driver holds: it goes first.
    if (port && port->bytesAvailable() > 0) {
        deliverBuffered(*port);
        return;
    }
    // Then straight from the driver: one poll and one read per delivery, as
    // for the writes, instead of QSerialPort's wait, ring buffer, readyRead
    // signal and second copy, tens of microseconds on every answer.
    while (port) {
        const int slice = static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, kWaitSliceMs));
        pollfd ready{port->handle(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, slice);
        if (polled > 0) {
            const ReadOutcome outcome = readFromDriver(port->handle());
            if (outcome == ReadOutcome::Delivered)
                return;
            if (outcome == ReadOutcome::DeviceGone) {
                // The device is gone (its adapter unplugged; a pseudo-terminal
                // whose other end closed fails its reads): the port is closed,
                // so that whoever waits on it sees that and can open it again
                // once the device is back.
                closeNow();
                sleepUntil(deadline);
                return;
            }
        } else if (polled < 0 && errno != EINTR) {
            // A descriptor poll refuses will not get better: do not spin.
            QThread::msleep(static_cast<unsigned long>(slice));
        }
        if (deadline.hasExpired())
            return;
        port = usablePort();  // a close request is honoured between slices
    }
    sleepUntil(deadline);
}

CSerialPort::ReadOutcome CSerialPort::readFromDriver(int handle)
{
    if (m_received.size() < kReadChunk)
        m_received.resize(kReadChunk);
    for (;;) {
        const ssize_t got = ::read(handle, m_received.data(), m_received.size());
        if (got > 0) {
            if (m_sink)
                m_sink->onBytesReceived({m_received.data(), static_cast<std::size_t>(got)});
            return ReadOutcome::Delivered;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return ReadOutcome::Nothing;
        // Ready, yet nothing to read (a hung-up line reads as end of file)
        // or a read error: the device has gone away.
        return ReadOutcome::DeviceGone;
    }
}

void CSerialPort::deliverBuffered(QSerialPort& port)
{
    const qint64 available = port.bytesAvailable();
    if (m_received.size() < static_cast<std::size_t>(available))
        m_received.resize(static_cast<std::size_t>(available));
    const qint64 got = port.read(reinterpret_cast<char*>(m_received.data()), available);
    if (got > 0 && m_sink)
        m_sink->onBytesReceived({m_received.data(), static_cast<std::size_t>(got)});
}

std::string CSerialPort::errorString() const
{
    std::lock_guard lock(m_stateLock);
    return m_error;
}

std::string CSerialPort::devicePath() const
{
    std::lock_guard lock(m_stateLock);
    return m_devicePath;
}

bool CSerialPort::fail(std::string reason)
{
    std::lock_guard lock(m_stateLock);
    m_error = std::move(reason);
    return false;
}

}  // namespace halyard
