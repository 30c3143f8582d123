// RegularFile on Windows, with the standard library alone: the path is
// checked to be a regular file, then opened in binary mode. Windows has no
// FIFOs in the file system, so the check before the open leaves no wait.
#include "images/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace halyard {

struct RegularFile::Handle {
    std::FILE* file = nullptr;
    std::filesystem::path path;
};

void RegularFile::setReason(int error)
{
    m_reason = std::generic_category().message(error);
}

RegularFile::RegularFile(const std::string& path) : m_handle(std::make_unique<Handle>())
{
    m_handle->path = std::filesystem::u8path(path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(m_handle->path, error);
    if (error) {
        m_reason = error.message();
        return;
    }
    if (std::filesystem::is_directory(status)) {
        setReason(EISDIR);
        return;
    }
    if (!std::filesystem::is_regular_file(status)) {
        m_reason = "Not a regular file";
        return;
    }
    m_handle->file = std::fopen(path.c_str(), "rb");
    if (!m_handle->file) {
        setReason(errno);
        return;
    }
    m_open = true;
}

RegularFile::~RegularFile()
{
    if (m_handle->file)
        std::fclose(m_handle->file);
}

std::size_t RegularFile::read(std::uint8_t* destination, std::size_t count)
{
    if (!m_open || m_failed)
        return 0;
    const std::size_t done = std::fread(destination, 1, count, m_handle->file);
    if (done < count && std::ferror(m_handle->file)) {
        setReason(errno);
        m_failed = true;
    }
    return done;
}

std::uint64_t RegularFile::reportedSize()
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(m_handle->path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace halyard
