// Base64 (RFC 4648, with padding) for the job file's images, keys and
// signatures. The reader takes only the one text the writer would write.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halyard::job {

std::string toBase64(std::span<const std::uint8_t> bytes);
// Nothing unless text is the canonical base64 of some bytes.
std::optional<std::vector<std::uint8_t>> fromBase64(const std::string& text);

}  // namespace halyard::job
