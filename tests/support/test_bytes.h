// Byte strings for test images and expectations: the tests' one Bytes type,
// generated image and flash contents, little-endian words and text as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halyard::test {

using Bytes = std::vector<std::uint8_t>;

// n bytes that step by 7 from one byte to the next, each 256-byte page one
// more than the page before it, so that a page written twice, out of order or
// to the wrong place shows; the seed tells images apart.
inline Bytes pagePattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// n bytes that differ from their neighbours and, for a seed of at most 3,
// never equal the 0x00 or 0xFF that pad or fill an image, so that padding
// and gaps around them always show.
inline Bytes paddingFreePattern(std::size_t n, std::uint8_t seed = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 % 251 + 1);
    return b;
}

// Old flash contents a target starts from: rarely 0xFF, and repeated by no
// generated image, so that a sector a run forgets to erase leaves its mark on
// whatever is programmed over it.
inline Bytes oldFlashContents(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(0x5A ^ (i * 13) ^ (i >> 12));
    return b;
}

// A 32-bit value as the four little-endian bytes the wire and the images use.
inline Bytes le32Bytes(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The bytes of a text, as a file holding it has them.
inline Bytes asBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace halyard::test
