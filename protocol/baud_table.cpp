/*
 * Finds the table row for a host rate by linear search, and computes a target's real rate from a
 * divisor word.
 */
#include "protocol/baud_table.h"

namespace halyard {

std::optional<std::size_t> findBaudRow(Crystal crystal, std::uint32_t hostRate)
{
    for (std::size_t i = 0; i < kBaudRateTable.size(); ++i)
        if (kBaudRateTable[i].hostRate(crystal) == hostRate)
            return i;
    return std::nullopt;
}

double targetUartRate(Crystal crystal, std::uint32_t payloadWord)
{
    // Divisor 104 with fraction 11 is 104.171875, which at 16 MHz gives about 9599.5 baud.
    const double divisor = static_cast<double>((payloadWord >> 8) & 0xFFFF) + (payloadWord & 0x3F) / 64.0;
    if (divisor <= 0.0)
        return 0.0;
    const double clockHz = crystal == Crystal::Mhz32 ? 32e6 : 16e6;
    return clockHz / 16.0 / divisor;
}

}  // namespace halyard
