// SHA-256 by libcrypto's one-shot EVP digest.
#include "job/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace halyard::job {

Sha256 sha256(std::span<const std::uint8_t> bytes)
{
    Sha256 digest{};
    unsigned int length = 0;
    const bool done = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
                      length == digest.size();
    // A port's thread hashes the bytes a board got. libcrypto would keep its
    // error queue for that thread until the thread's own exit, which a Qt
    // thread reaches after wait() has returned, and so after the process
    // may have begun its own exit and freed libcrypto: the queue is given
    // back here instead, and made again by the next call that needs it.
    OPENSSL_thread_stop();
    if (!done)
        throw std::runtime_error("SHA-256 failed in libcrypto");
    return digest;
}

}  // namespace halyard::job
