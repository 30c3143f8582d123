// A regular file opened for reading, for the image loaders: anything else (a
// folder, a FIFO, a device) counts as not openable, so that a loader never
// blocks on a FIFO or streams a device forever. The system's own words say
// why a file cannot be opened or read. One implementation per platform
// (regular_file_posix.cpp, regular_file_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace halyard {

class RegularFile {
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return m_open; }
    bool failed() const { return m_failed; }
    const std::string& reason() const { return m_reason; }
    // Reads until count bytes or the end of the file; returns the bytes read.
    std::size_t read(std::uint8_t* destination, std::size_t count);
    // The size the file system reports now (0 when unknown).
    std::uint64_t reportedSize();

private:
    struct Handle;  // the platform's open file
    void setReason(int error);

    bool m_open = false;
    bool m_failed = false;
    std::unique_ptr<Handle> m_handle;
    std::string m_reason;
};

}  // namespace halyard
