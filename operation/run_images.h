// The images a run writes, in fixed buffers: the application (with its CRC,
// reset address and OTA sector count), the NVDS configuration, the data image
// and the OTA loader. Loaded and checked by the image loaders; read by the run.
#pragma once

#include "protocol/target_facts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace halyard {

struct AppImage {
    std::array<std::uint8_t, kAppImageCapacity> bytes{};
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    std::uint32_t resetAddress = kDefaultResetAddress;
    std::uint8_t otaSectorCount = 0;

    friend bool operator==(const AppImage&, const AppImage&) = default;
};

struct NvdsImage {
    std::array<std::uint8_t, kNvdsImageCapacity> bytes{};
    std::uint32_t length = 0;

    friend bool operator==(const NvdsImage&, const NvdsImage&) = default;
};

struct DataImage {
    std::array<std::uint8_t, kDataImageCapacity> bytes{};
    std::uint32_t length = 0;

    friend bool operator==(const DataImage&, const DataImage&) = default;
};

// The OTA loader, zero beyond its length. Not loaded when its file is
// missing, not a regular file, longer than kOtaLoaderMaxLength, too short to
// hold its reset address or Intel HEX text; a plain run reports that when it
// reaches the loader, a station or a job's run before it begins.
struct OtaLoaderImage {
    std::array<std::uint8_t, kOtaLoaderCapacity> bytes{};
    std::uint32_t length = 0;
    bool loaded = false;
    std::string path;    // the file it was read from
    std::string reason;  // why it was not loaded, in the operator's words

    // "/opt/halyard/OTA.bin: No such file or directory": which file and why,
    // the detail of the message that refuses it; empty when no reason is known.
    std::string problem() const
    {
        if (reason.empty())
            return {};
        return path.empty() ? reason : path + ": " + reason;
    }

    friend bool operator==(const OtaLoaderImage&, const OtaLoaderImage&) = default;
};

// All four, as one owner keeps them (about 195 KB: allocate it, do not put
// it on a stack).
struct RunImages {
    AppImage app;
    NvdsImage nvds;
    DataImage data;
    OtaLoaderImage otaLoader;

    friend bool operator==(const RunImages&, const RunImages&) = default;
};

}  // namespace halyard
