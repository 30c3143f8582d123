// The SHA-256 that proves which bytes a file held and which bytes a board
// got, as a seam: the core computes no digests of its own, the front ends
// hand it the crypto library's (job/sha256.h) and the tests their own copy
// of the same library call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace halyard {

using Sha256 = std::array<std::uint8_t, 32>;
using Sha256Function = std::function<Sha256(std::span<const std::uint8_t>)>;

// 64 lower-case hexadecimal digits, as sha256sum prints them.
std::string sha256Text(const Sha256& digest);

}  // namespace halyard
