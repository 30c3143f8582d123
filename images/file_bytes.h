// A whole file's bytes as they are on disk, for what must be said about the
// file itself rather than the image read from it (the SHA-256 of the file
// that a board's record names): a regular file only, read up to a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

// Nothing, with `reason` set (the system's words, or "larger than N bytes"),
// when the file cannot be opened or read or holds more than `limit` bytes.
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path, std::size_t limit,
                                                       std::string& reason);

}  // namespace halyard
