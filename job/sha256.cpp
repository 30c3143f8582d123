// SHA-256 by libcrypto's one-shot EVP digest.
#include "job/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace halyard::job {

Sha256 sha256(std::span<const std::uint8_t> bytes)
{
    Sha256 digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 failed in libcrypto");
    return digest;
}

}  // namespace halyard::job
