// NOR flash and SRAM of the simulated target.
#include "sim/sim_memory.h"

#include "sim/sim_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace halyard::sim {

// Holds the two memories as byte vectors whose sizes stay fixed after construction: flash starts
// as 0xFF, as if erased, and SRAM as zeros. Programming, reading and loading share one byte range
// check before anything is touched, while erasing counts in sectors. Writing a dump file is a
// separate helper that knows nothing of the memories.
SimMemory::SimMemory(std::uint32_t flashSize, std::uint32_t sramSize)
    : m_flash(flashSize, 0xFF), m_sram(sramSize, 0x00)
{
}

std::uint32_t SimMemory::sectorCount() const
{
    return static_cast<std::uint32_t>(m_flash.size() / kSectorSize);
}

bool SimMemory::program(MemoryKind memory, std::uint32_t address, std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t>& bytes = region(memory);
    if (!fits(bytes, address, data.size()))
        return false;
    if (memory == MemoryKind::Flash) {
        // A byte of 0xF3 programmed with 0x0F ends as 0x03; programming the same data again
        // changes nothing further.
        for (std::size_t i = 0; i < data.size(); ++i)
            bytes[address + i] &= data[i];
    } else {
        std::copy(data.begin(), data.end(), bytes.begin() + address);
    }
    return true;
}

std::span<const std::uint8_t> SimMemory::read(MemoryKind memory, std::uint32_t address, std::uint32_t n) const
{
    const std::vector<std::uint8_t>& bytes = region(memory);
    if (!fits(bytes, address, n))
        return {};
    return {bytes.data() + address, n};
}

bool SimMemory::eraseSectors(std::uint32_t firstSector, std::uint32_t count)
{
    // Added in 64 bits, since a first sector near 2^32 plus count would wrap in 32 and pass. A
    // count of 0 erases nothing.
    if (static_cast<std::uint64_t>(firstSector) + count > sectorCount())
        return false;
    const auto begin = m_flash.begin() + static_cast<std::ptrdiff_t>(firstSector) * kSectorSize;
    std::fill(begin, begin + static_cast<std::ptrdiff_t>(count) * kSectorSize, 0xFF);
    return true;
}

bool SimMemory::loadFlash(std::uint32_t address, std::span<const std::uint8_t> data)
{
    if (!fits(m_flash, address, data.size()))
        return false;
    std::copy(data.begin(), data.end(), m_flash.begin() + address);
    return true;
}

bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error)
{
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    bool ok = false;
    if (std::FILE* out = std::fopen(temp.c_str(), "wb")) {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        // The file is closed even after a short write, and a failing close counts too, because
        // buffered bytes may be written only then.
        ok = std::fclose(out) == 0 && ok;
    }
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
    }
    return ok;
}

}  // namespace halyard::sim
