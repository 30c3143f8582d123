// The images of the benchmark's full run, written once to a scratch folder:
// a 64 KiB application (at the default 0x1100 it reaches past 0x10000), a
// 4 KiB NVDS image and a 120 KiB data image placed after the application
// (the lowest address the data check allows after 64 KiB is 0x12100).
#pragma once

#include <cstdint>
#include <string>

namespace halyard::bench {

inline constexpr std::uint32_t kAppBytes = 64 * 1024;
inline constexpr std::uint32_t kNvdsBytes = 4 * 1024;
inline constexpr std::uint32_t kDataBytes = 120 * 1024;
inline constexpr std::uint32_t kImageBytes = kAppBytes + kNvdsBytes + kDataBytes;
inline constexpr std::uint32_t kPagesPerRun = kImageBytes / 256;
inline constexpr const char* kDataAddressText = "0x13000";

struct BenchImages {
    std::string folder;
    std::string app;
    std::string nvds;
    std::string data;
};

// Writes the three files (pseudo-random, the same every run) into a new
// folder under the system's temporary folder; empty paths on failure.
BenchImages writeBenchImages();

}  // namespace halyard::bench
