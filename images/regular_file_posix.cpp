// RegularFile on POSIX: opened without blocking (a FIFO would otherwise wait
// for a writer), then checked on the open descriptor, so that what is read
// is what was checked.
#include "images/regular_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halyard {

struct RegularFile::Handle {
    int fd = -1;
};

void RegularFile::setReason(int error)
{
    m_reason = std::generic_category().message(error);
}

RegularFile::RegularFile(const std::string& path) : m_handle(std::make_unique<Handle>())
{
    m_handle->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_handle->fd < 0) {
        setReason(errno);
        return;
    }
    struct stat info {};
    if (::fstat(m_handle->fd, &info) != 0)
        setReason(errno);
    else if (S_ISDIR(info.st_mode))
        setReason(EISDIR);
    else if (!S_ISREG(info.st_mode))
        m_reason = "Not a regular file";
    else
        m_open = true;
}

RegularFile::~RegularFile()
{
    if (m_handle->fd >= 0)
        ::close(m_handle->fd);
}

std::size_t RegularFile::read(std::uint8_t* destination, std::size_t count)
{
    std::size_t done = 0;
    while (m_open && !m_failed && done < count) {
        const ssize_t n = ::read(m_handle->fd, destination + done, count - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR) {
            setReason(errno);
            m_failed = true;
        }
    }
    return done;
}

std::uint64_t RegularFile::reportedSize()
{
    struct stat info {};
    return ::fstat(m_handle->fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace halyard
