// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR), table-driven.
// Used for command and response frames and for whole images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace halyard {

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length);

inline std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    return crc16(bytes.data(), bytes.size());
}

}  // namespace halyard
