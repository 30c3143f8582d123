// The selectable working baud rates. The crystal picks the host-rate column;
// each row carries the target UART divisor (integer part and 1/64 fraction)
// that the baud-switch command sends, shared by both columns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace halyard {

enum class Crystal : int { Mhz16 = 0, Mhz32 = 1 };

struct BaudRateRow {
    std::uint32_t rate16Mhz;
    std::uint32_t rate32Mhz;
    std::uint16_t divisorInteger;
    std::uint8_t divisorFraction;  // in 64ths

    std::uint32_t hostRate(Crystal crystal) const { return crystal == Crystal::Mhz32 ? rate32Mhz : rate16Mhz; }
    // Payload of the baud-switch command as a little-endian word:
    // byte 0 fraction, bytes 1-2 integer divisor, byte 3 zero.
    std::uint32_t payloadWord() const { return (static_cast<std::uint32_t>(divisorInteger) << 8) | divisorFraction; }
    std::array<std::uint8_t, 4> payload() const
    {
        return {divisorFraction, static_cast<std::uint8_t>(divisorInteger),
                static_cast<std::uint8_t>(divisorInteger >> 8), 0};
    }
};

inline constexpr std::array<BaudRateRow, 15> kBaudRateTable{{
    {2400, 4800, 416, 43},
    {4800, 9600, 208, 21},
    {9600, 19200, 104, 11},
    {19200, 38400, 52, 5},
    {28800, 57600, 34, 46},
    {38400, 76800, 26, 3},
    {57600, 115200, 17, 23},
    {76800, 153600, 13, 1},
    {115200, 230400, 8, 44},
    {128000, 256000, 7, 52},
    {153600, 307200, 6, 33},
    {230400, 460800, 4, 22},
    {256000, 512000, 3, 58},
    {460800, 921600, 2, 11},
    {691200, 1382400, 1, 29},
}};

// The rate at which the sync bytes go out: the row whose divisor is 104 11/64.
inline constexpr std::uint32_t handshakeRate(Crystal crystal)
{
    return crystal == Crystal::Mhz32 ? 19200 : 9600;
}

// Row index of a host rate in the crystal's column, if it is there.
std::optional<std::size_t> findBaudRow(Crystal crystal, std::uint32_t hostRate);

// The rate a target UART runs at with the given crystal and divisor payload
// word (integer * 256 + fraction/64); 0 for a zero divisor.
double targetUartRate(Crystal crystal, std::uint32_t payloadWord);

}  // namespace halyard
