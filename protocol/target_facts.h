// What the tool knows about the KX40x target, in one place: the flash layout
// a run writes, the image sizes that fit it, the flash clocks and the working
// baud rate offered by default, and the tool's own version. The command set,
// the run, Start's checks, the dialog and the command line all read these.
#pragma once

#include "protocol/baud_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace halyard {

inline constexpr const char* kHalyardVersion = "1.30";

// Flash geometry.
inline constexpr std::uint32_t kSectorSize = 0x1000;  // the erase unit
inline constexpr std::uint32_t kPageSize = 256;       // the program and read unit
inline constexpr std::uint32_t kMaxSectorsPerErase = 15;

// Flash layout.
inline constexpr std::uint32_t kNvdsAddress = 0x0;
inline constexpr std::uint32_t kOtaMarkerAddress = 0x1000;
inline constexpr std::uint32_t kDefaultAppAddress = 0x1100;  // also the lowest application address
inline constexpr std::uint32_t kOtaLoaderAddress = 0x1100;
inline constexpr std::uint32_t kOtaHeaderAddress = 0x2000;
inline constexpr std::uint32_t kOtaAppAddress = 0x4000;
inline constexpr std::uint32_t kAppRangeEnd = 0x10000;  // the highest application address
inline constexpr std::uint32_t kErasePlanEnd = 0x10000;  // the fixed erase plans stop here

// The data image: its lowest address, and the room kept above the
// application's whole sectors for what else the layout puts there.
inline constexpr std::uint32_t kLowestDataAddress = 0x4000;
inline constexpr std::uint32_t kLowestDataAddressOta = 0x2000;
inline constexpr std::uint32_t kDataGapAboveApp = 0x2100;
inline constexpr std::uint32_t kDataGapAboveAppOta = 0x5000;

// RAM and boot.
inline constexpr std::uint32_t kAppRamAddress = 0x10000000;
inline constexpr std::uint32_t kOtaLoaderRamAddress = 0x1000C800;
inline constexpr std::uint32_t kDefaultResetAddress = 0x100000D4;
inline constexpr std::uint32_t kFastBootMagic = 0x55AAAA55;

// The flash's size from its id as the bootloader reads it (the JEDEC id:
// maker in the low byte, then the memory type, then the capacity byte n for
// 2^n bytes). Only a capacity byte of a serial flash this chip could carry
// (64 KiB to 256 MiB) gives a size; any other gives none.
inline constexpr unsigned kFlashCapacityByteMin = 16;
inline constexpr unsigned kFlashCapacityByteMax = 28;
constexpr std::optional<std::uint64_t> flashSizeFromId(std::uint32_t flashId)
{
    const unsigned capacity = (flashId >> 16) & 0xFF;
    if (capacity < kFlashCapacityByteMin || capacity > kFlashCapacityByteMax)
        return std::nullopt;
    return std::uint64_t{1} << capacity;
}

// The one chip whose erase addresses travel unchanged.
inline constexpr std::uint32_t kChipIdPlainEraseAddress = 0x2C01;

// Image sizes.
inline constexpr std::size_t kAppImageCapacity = 0x10000;      // 65,536
inline constexpr std::size_t kNvdsImageCapacity = 0x1000;      // 4096
inline constexpr std::size_t kDataImageCapacity = 0x1E000;     // 122,880
inline constexpr std::size_t kDataImageCapacityOta = 0x1C000;  // 114,688 with OTA
inline constexpr std::size_t kMinImageLength = 4;
// The OTA loader sits between 0x1100 and the OTA header at 0x2000.
inline constexpr std::size_t kOtaLoaderCapacity = 4096;
inline constexpr std::size_t kOtaLoaderMaxLength = kOtaHeaderAddress - kOtaLoaderAddress;  // 0xF00
// The loader's reset address is its word at offset 4.
inline constexpr std::size_t kOtaLoaderMinLength = 8;

// Flash clock limits in Hz by crystal, and the clocks offered, fastest first
// (the first is the default).
inline constexpr std::uint32_t kFlashClockMin = 100000;
inline constexpr std::uint32_t kFlashClockMax16Mhz = 8000000;
inline constexpr std::uint32_t kFlashClockMax32Mhz = 16000000;
inline constexpr std::array<std::array<const char*, 7>, 2> kFlashClocks{{
    {"8000000", "4000000", "2000000", "1000000", "500000", "250000", "125000"},
    {"16000000", "8000000", "4000000", "2000000", "1000000", "500000", "250000"},
}};

constexpr const std::array<const char*, 7>& flashClocksOf(Crystal crystal)
{
    return kFlashClocks[crystal == Crystal::Mhz32 ? 1 : 0];
}
constexpr const char* defaultFlashClock(Crystal crystal) { return flashClocksOf(crystal).front(); }

// The baud-rate row offered by default: 115200 with either crystal.
inline constexpr std::array<std::size_t, 2> kDefaultBaudRows{8, 6};

constexpr std::size_t defaultBaudRow(Crystal crystal) { return kDefaultBaudRows[crystal == Crystal::Mhz32 ? 1 : 0]; }

}  // namespace halyard
