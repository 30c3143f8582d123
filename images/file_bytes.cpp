// A whole file's bytes (file_bytes.h).
#include "images/file_bytes.h"

#include "images/regular_file.h"

#include <algorithm>

namespace halyard {

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path, std::size_t limit,
                                                       std::string& reason)
{
    RegularFile file(path);
    if (!file.isOpen()) {
        reason = file.reason();
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        const std::size_t had = bytes.size();
        // One byte past the limit tells a file that is too large.
        const std::size_t want = std::min(kChunk, limit + 1 - had);
        bytes.resize(had + want);
        const std::size_t got = file.read(bytes.data() + had, want);
        bytes.resize(had + got);
        if (file.failed()) {
            reason = file.reason();
            return std::nullopt;
        }
        if (bytes.size() > limit) {
            reason = "larger than " + std::to_string(limit) + " bytes";
            return std::nullopt;
        }
        if (got < want)
            return bytes;
    }
}

}  // namespace halyard
