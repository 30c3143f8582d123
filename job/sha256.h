// SHA-256 through OpenSSL's libcrypto: the digest the front ends hand to
// the core (production/sha256.h) and that names a job.
#pragma once

#include "production/sha256.h"

#include <span>

namespace halyard::job {

Sha256 sha256(std::span<const std::uint8_t> bytes);

}  // namespace halyard::job
