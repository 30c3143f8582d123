// Pseudo-terminal pair for the link tests: creation in raw mode and the far
// end's transfers with time limits.
#include "tests/link/pty_pair.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace halyard::test {

// Sets up both ends of a pseudo-terminal without blocking and moves bytes through the master under
// a deadline. Setup stops at the first step that fails and leaves m_slave at -1, so ok() must be
// checked before use; the destructor closes whatever was opened. Transfers try the system call
// first and poll only when it makes no progress.
PtyPair::PtyPair()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return;
    const char* name = ::ptsname(m_master);
    if (!name)
        return;
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0)
        return;
    // Raw from the start: no echo or line editing before the port opens.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool PtyPair::peerWrite(std::span<const std::uint8_t> bytes, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A full line (EAGAIN) or an interrupted call (EINTR) is retried until the deadline; other
        // errors end the transfer at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        pollfd pfd{m_master, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(std::min<qint64>(deadline.remainingTime(), 50)));
    }
    return true;
}

std::vector<std::uint8_t> PtyPair::peerRead(std::size_t count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_master, bytes.data() + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Checked only after a read, so a limit of 0 still collects what is already there.
        if (deadline.hasExpired())
            break;
        pollfd pfd{m_master, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(std::min<qint64>(deadline.remainingTime(), 50)));
    }
    // Cuts off the unfilled tail: 4096 asked and 10 read gives 10 bytes.
    bytes.resize(done);
    return bytes;
}

void PtyPair::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    // Makes ok() false and keeps the destructor from closing the same number again.
    m_master = -1;
}

std::size_t PtyPair::peerWriteSome(std::span<const std::uint8_t> bytes) const
{
    const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
    // The caller must advance by this count: if 40 of 64 bytes fit, the next chunk starts at the
    // 41st.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t PtyPair::peerDiscard() const
{
    std::size_t total = 0;
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = ::read(m_master, buffer, sizeof buffer)) > 0;)
        total += static_cast<std::size_t>(n);
    return total;
}

int PtyPair::queuedForPort() const
{
    // FIONREAD counts the waiting bytes without consuming them. A failure gives -1, which
    // waitQueuedForPort() treats as too few and keeps waiting.
    int queued = -1;
    return ::ioctl(m_slave, FIONREAD, &queued) == 0 ? queued : -1;
}

bool PtyPair::waitQueuedForPort(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (queuedForPort() < count) {
        if (deadline.hasExpired())
            return false;
        ::usleep(1000);
    }
    return true;
}

int PtyPair::openCountOfSlave() const
{
    namespace fs = std::filesystem;
    int count = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkEc;
        // Each descriptor's link names the file it has open, so the test's own plus one port gives
        // 2.
        if (fs::read_symlink(fd.path(), linkEc) == m_slavePath)
            ++count;
    }
    return count;
}

}  // namespace halyard::test
