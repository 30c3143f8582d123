// The settings file's access to the file system on POSIX: reading only
// regular files and without waiting (a FIFO must not block the start-up),
// and replacing a file as one durable step (a temporary file beside it,
// fsync, rename, fsync of the folder).
#include "settings/file_io.h"
#include "settings/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halyard {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

std::mutex& writeMutex()
{
    static std::mutex mutex;
    return mutex;
}

long processId()
{
    return static_cast<long>(::getpid());
}

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The file that a write at path replaces: the target of a symbolic link, so
// that the link itself survives; the path itself otherwise.
std::string writeTarget(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

// Makes the rename itself durable; a failure here does not undo the write.
void syncFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string temporaryPathFor(const std::string& path) { return path + "." + std::to_string(processId()) + ".tmp"; }

IniFileRead readIniFileContent(const std::string& path, std::string& content)
{
    content.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? IniFileRead::Missing : IniFileRead::Unreadable;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return IniFileRead::Unreadable;
    }
    content.reserve(static_cast<std::size_t>(std::min<off_t>(info.st_size, kIniMaxFileBytes + 1)));
    // One byte past the limit tells a file at the limit from a larger one.
    char chunk[kReadChunkBytes];
    while (content.size() <= kIniMaxFileBytes) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            content.clear();
            return IniFileRead::Unreadable;
        }
        if (got == 0)
            break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return readWithinLimit(content);
}

bool writeFileAtomically(const std::string& path, std::string_view content)
{
    if (path.empty())
        return false;
    const std::lock_guard<std::mutex> lock(writeMutex());
    const std::string target = writeTarget(path);
    struct stat old {};
    const bool hadOld = ::stat(target.c_str(), &old) == 0;
    if (hadOld && !S_ISREG(old.st_mode))
        return false;  // never replace a folder, a FIFO or a device

    const std::string temp = temporaryPathFor(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, content);
    if (ok && hadOld)
        ::fchmod(fd, old.st_mode & 07777);  // keeping the old permissions is a courtesy, not a must
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolderOf(target);
    return true;
}

void touchFile(const std::string& path)
{
    // O_NONBLOCK: a FIFO at the path must not hold up the start-up.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace halyard
