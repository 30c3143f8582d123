// Pseudo-terminal plumbing of the simulator program (Linux).
#include "sim/pty_port.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace halyard::sim {

// Creates a pseudo-terminal and learns what a host does at its slave end without talking to the
// host. create() sets up the master, a held slave descriptor and an inotify watch, which the other
// calls then share until close(). read() sorts master traffic into data and status packets;
// lineRate(), keepReportingLineChanges(), discardHostInput() and clearExclusive() act through the
// held slave, because its settings belong to the terminal and not to one descriptor. hostChanges()
// keeps a running count of opens and closes from the watch.
PtyPort::~PtyPort()
{
    close();
}

void PtyPort::close()
{
    // The watch goes first, so closing our own held slave is not seen as a host leaving. Setting
    // -1 makes a second close() harmless.
    for (int* fd : {&m_notify, &m_held, &m_master}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_hostOpens = 0;
    m_ignoreNextFlushRead = false;
    m_slavePath.clear();
}

bool PtyPort::create(std::uint32_t initialRate, std::string& error)
{
    close();
    // Must run straight after the failing call, since it reads errno.
    auto failed = [&error](const char* step) {
        error = std::string(step) + ": " + std::strerror(errno);
        return false;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0)
        return failed("posix_openpt");
    if (::grantpt(m_master) != 0)
        return failed("grantpt");
    if (::unlockpt(m_master) != 0)
        return failed("unlockpt");
    char name[PATH_MAX];
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return failed("ptsname");
    m_slavePath = name;

    // Opened before the watch is added, so this open never enters m_hostOpens.
    m_held = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_held < 0)
        return failed(name);
    // Raw at once: with the default settings the pty would echo our answers
    // back to us as if the host had sent them, and mangle bytes.
    termios t{};
    if (::tcgetattr(m_held, &t) != 0)
        return failed("tcgetattr");
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_lflag |= EXTPROC;  // makes packet mode report every termios change
    if (::tcsetattr(m_held, TCSANOW, &t) != 0)
        return failed("tcsetattr");
    setTtyRate(m_held, initialRate);  // a host that never sets a rate runs at this one

    int on = 1;
    if (::ioctl(m_master, TIOCPKT, &on) != 0)
        return failed("TIOCPKT");

    // Best effort: without it every host is taken to be present.
    m_notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notify >= 0 && ::inotify_add_watch(m_notify, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(m_notify);
        // With -1 here hostChanges() reports one host each time, and create() still succeeds.
        m_notify = -1;
    }
    return true;
}

PtyPort::Packet PtyPort::read(std::uint8_t* buffer, std::size_t capacity)
{
    Packet packet;
    // The status byte takes one place in the buffer: a capacity of 64 brings at most 63 data
    // bytes.
    const ssize_t n = ::read(m_master, buffer, capacity);
    if (n < 0) {
        packet.kind = (errno == EAGAIN || errno == EINTR) ? Packet::None : Packet::Failed;
        return packet;
    }
    if (n == 0)
        return packet;
    // Packet mode: a leading 0 marks data; anything else is one status byte.
    if (buffer[0] == TIOCPKT_DATA) {
        packet.kind = Packet::Data;
        packet.size = static_cast<std::size_t>(n - 1);
        // Source and target overlap by all but one byte, which memcpy does not allow.
        std::memmove(buffer, buffer + 1, packet.size);
        return packet;
    }
    packet.kind = Packet::Control;
    std::uint8_t status = buffer[0];
    // Only the flush bit is masked, once; a termios change reported in the same packet still gets
    // through.
    if (m_ignoreNextFlushRead && (status & TIOCPKT_FLUSHREAD)) {
        status &= static_cast<std::uint8_t>(~TIOCPKT_FLUSHREAD);
        m_ignoreNextFlushRead = false;
    }
    packet.lineChanged = (status & TIOCPKT_IOCTL) != 0;
    packet.purged = (status & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) != 0;
    return packet;
}

long PtyPort::write(const std::uint8_t* bytes, std::size_t count)
{
    return static_cast<long>(::write(m_master, bytes, count));
}

std::uint32_t PtyPort::lineRate() const
{
    return readTtyRate(m_held);
}

void PtyPort::keepReportingLineChanges()
{
    // Writing the settings is itself a reported change, so nothing is written while EXTPROC is
    // still set; otherwise a caller that answers each report with this call would keep causing new
    // ones.
    termios t{};
    if (::tcgetattr(m_held, &t) != 0 || (t.c_lflag & EXTPROC))
        return;
    t.c_lflag |= EXTPROC;
    ::tcsetattr(m_held, TCSANOW, &t);
}

PtyPort::HostChange PtyPort::hostChanges()
{
    HostChange change;
    if (m_notify < 0) {
        change.hosts = 1;
        return change;
    }
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_notify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t offset = 0; offset < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (e->mask & IN_OPEN) {
                // One call can set both flags: with one host open, a close followed by an open
                // gives wentIdle, then cameBack, and ends with hosts at 1.
                if (m_hostOpens == 0)
                    change.cameBack = true;
                ++m_hostOpens;
            }
            if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && m_hostOpens > 0) {
                if (--m_hostOpens == 0)
                    change.wentIdle = true;
            }
            // Records vary in length: e->len counts the name bytes that follow the fixed part.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    change.hosts = m_hostOpens;
    return change;
}

void PtyPort::discardHostInput()
{
    m_ignoreNextFlushRead = true;  // the kernel reports our own flush too
    ::tcflush(m_held, TCIFLUSH);
}

void PtyPort::clearExclusive()
{
    ::ioctl(m_held, TIOCNXCL);
}

}  // namespace halyard::sim
