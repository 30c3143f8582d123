// Reading a bounded file as the images' readFileBytes does, its path in the error.
#include "job/file_bytes.h"

#include "images/file_bytes.h"

#include <filesystem>
#include <optional>
#include <utility>

namespace halyard::job {

bool readFileBytes(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error)
{
    std::string reason;
    std::optional<std::vector<std::uint8_t>> read = halyard::readFileBytes(path, maxBytes, reason);
    if (!read) {
        error = path + ": " + reason;
        return false;
    }
    bytes = std::move(*read);
    return true;
}

std::string baseName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

}  // namespace halyard::job
