// The simulated target's memories: a NOR flash erased in 4 KiB sectors
// (erased bytes read 0xFF, programming can only clear bits, so a missing
// erase shows up as wrong contents) and a plain SRAM. Addresses are offsets
// from 0 in either memory; anything outside is refused and changes nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace halyard::sim {

enum class MemoryKind : std::uint8_t { Sram = 0, Flash = 1 };

class SimMemory {
public:
    SimMemory(std::uint32_t flashSize, std::uint32_t sramSize);

    // Flash: new = old AND data. SRAM: overwritten.
    bool program(MemoryKind memory, std::uint32_t address, std::span<const std::uint8_t> data);
    // The n bytes at address, or an empty span when they are out of range.
    std::span<const std::uint8_t> read(MemoryKind memory, std::uint32_t address, std::uint32_t n) const;
    // Sets count whole sectors from firstSector to 0xFF.
    bool eraseSectors(std::uint32_t firstSector, std::uint32_t count);

    // Puts bytes into the flash as they are (an initial image, not a program).
    bool loadFlash(std::uint32_t address, std::span<const std::uint8_t> data);

    std::span<const std::uint8_t> flash() const { return m_flash; }
    std::span<const std::uint8_t> sram() const { return m_sram; }
    std::uint32_t sectorCount() const;

private:
    std::vector<std::uint8_t>& region(MemoryKind memory) { return memory == MemoryKind::Flash ? m_flash : m_sram; }
    const std::vector<std::uint8_t>& region(MemoryKind memory) const
    {
        return memory == MemoryKind::Flash ? m_flash : m_sram;
    }
    static bool fits(const std::vector<std::uint8_t>& bytes, std::uint32_t address, std::uint64_t n)
    {
        return static_cast<std::uint64_t>(address) + n <= bytes.size();
    }

    std::vector<std::uint8_t> m_flash;
    std::vector<std::uint8_t> m_sram;
};

// Writes bytes to a file next to path and renames it into place, so that a
// reader never sees half a dump. False with a reason on failure.
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace halyard::sim
