// A SHA-256 digest as sha256sum prints it.
#include "production/sha256.h"

namespace halyard {

std::string sha256Text(const Sha256& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

}  // namespace halyard
