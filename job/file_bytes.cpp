// Reading a bounded file through the loaders' RegularFile.
#include "job/file_bytes.h"

#include "images/regular_file.h"

#include <filesystem>

namespace halyard::job {

bool readFileBytes(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error)
{
    RegularFile file(path);
    if (!file.isOpen()) {
        error = path + ": " + file.reason();
        return false;
    }
    bytes.assign(maxBytes + 1, 0);
    const std::size_t read = file.read(bytes.data(), bytes.size());
    if (file.failed()) {
        error = path + ": " + file.reason();
        return false;
    }
    if (read > maxBytes) {
        error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    bytes.resize(read);
    return true;
}

std::string baseName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

}  // namespace halyard::job
