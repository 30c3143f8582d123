// Reading and checking the image files (no widgets here: the dialog and the
// command line share it). Each loader reports its one failure message through
// the observer, with an error icon, and returns false.
#pragma once

#include "operation/run_images.h"
#include "protocol/observer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halyard {

// Reads the application file. With ota the image is padded with 0xFF to a
// multiple of 16 and its OTA sector count set. appFlashAddressText is the
// application flash address field (hexadecimal, "0x" allowed), checked when
// OTA is off. On success fills crc and resetAddress and reports the reset
// address field ("0x%08X"). A file that parses completely as Intel HEX is
// decoded first; a .hex file that does not parse is refused.
bool LoadAppImage(AppImage& image, const std::string& path, bool ota, const std::string& appFlashAddressText,
                  IObserver& observer);

bool LoadNvdsImage(NvdsImage& image, const std::string& path, IObserver& observer);

// The data file, checked by size before it is read (limit 114,688 with OTA).
bool LoadDataImage(DataImage& image, const std::string& path, bool ota, IObserver& observer);

// The OTA loader file, read as it is (at most kOtaLoaderMaxLength bytes).
// Reports nothing: the run shows the failure when it reaches the loader.
bool LoadOtaLoader(OtaLoaderImage& image, const std::string& path);

// A hexadecimal field as the dialog reads it: optional blanks, optional
// "0x", then hexadecimal digits up to the first other character.
std::uint32_t parseHexField(const std::string& text);

// The Data Addr field: its first two characters are dropped whatever they
// are, the rest is read like strtol(..., 16) with the value clamped to
// 0x7FFFFFFF (a minus sign negates it), then taken as unsigned 32-bit.
std::uint32_t parseDataAddress(const std::string& text);

}  // namespace halyard
