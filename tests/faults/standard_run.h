// The standard run of the fault matrices: OTA on, an application, a data
// image and an NVDS image with read-back, verify and flash lock. Its images
// are built here once so that the in-process and the pty matrices program
// the same bytes and judge a success by the same flash.
#pragma once

#include "protocol/crc16.h"
#include "protocol/isp_commands.h"
#include "operation/isp_operation.h"
#include "operation/run_messages.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bytes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace halyard::test::faults {

// The OTA areas, the application's OTA address and the NVDS area are fixed
// (isp_commands.h); the data image goes where the operator puts it.
inline constexpr std::uint32_t kDataAddress = 0x20000;
inline constexpr const char* kDataAddressText = "0x20000";

// Sizes chosen so that every loop has full pages and a remainder.
inline constexpr std::size_t kAppBytes = 0x1338;     // padded to 0x1340 for OTA
inline constexpr std::size_t kDataBytes = 4100;      // two sectors, 16 pages and 4 bytes
inline constexpr std::size_t kNvdsBytes = 1000;      // 3 pages and 232 bytes, read back alike
inline constexpr std::size_t kOtaLoaderBytes = 700;  // 2 pages and 188 bytes

// Bytes that differ from page to page and from image to image.
inline Bytes standardApp() { return pagePattern(kAppBytes, 0x31); }
inline Bytes standardData() { return pagePattern(kDataBytes, 0x52); }
inline Bytes standardNvds() { return pagePattern(kNvdsBytes, 0x73); }
inline Bytes standardOtaLoader() { return pagePattern(kOtaLoaderBytes, 0x94); }

// The old flash contents the target starts from.
inline Bytes standardOldFlash() { return oldFlashContents(kSimFlashBytes); }

// The places where a correct standard run leaves its images, as
// (address, bytes). The application is compared as padded for OTA.
struct ImagePlacement {
    const char* what;
    std::uint32_t address;
    Bytes bytes;
};

inline std::vector<ImagePlacement> standardPlacements(const AppImage& app)
{
    const auto header = otaHeader(app);
    return {
        {"NVDS image", kNvdsAddress, standardNvds()},
        {"OTA marker", kOtaMarkerAddress, Bytes(kOtaMarker.begin(), kOtaMarker.end())},
        {"OTA loader", kOtaLoaderAddress, standardOtaLoader()},
        {"OTA header", kOtaHeaderAddress, Bytes(header.begin(), header.end())},
        {"application", kOtaAppAddress, Bytes(app.bytes.begin(), app.bytes.begin() + app.length)},
        {"data image", kDataAddress, standardData()},
    };
}

// Empty when every image sits where it belongs; otherwise the first that
// does not.
inline std::string misplacedImage(const Bytes& flash, const std::vector<ImagePlacement>& placements)
{
    for (const ImagePlacement& p : placements) {
        if (flash.size() < p.address + p.bytes.size())
            return std::string(p.what) + ": flash too short";
        if (!std::equal(p.bytes.begin(), p.bytes.end(), flash.begin() + p.address))
            return std::string(p.what) + " differs";
    }
    return {};
}

// How each cell ended, as the rules of the matrices count it.
struct OutcomeCounts {
    int cells = 0;
    int succeeded = 0;
    int failed = 0;
    int handshakeEnded = 0;
    int violations = 0;
};

inline std::string describeCounts(const std::string& label, const OutcomeCounts& c)
{
    return label + ": " + std::to_string(c.cells) + " cells, " + std::to_string(c.succeeded) +
           " succeeded (flash verified), " + std::to_string(c.failed) + " failed, " +
           std::to_string(c.handshakeEnded) + " handshake ended, " + std::to_string(c.violations) + " violations";
}

}  // namespace halyard::test::faults
