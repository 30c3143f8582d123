// Fuzz target for the Intel HEX reader. The first input byte picks the image
// buffer's size and the mode. Raw mode decodes the rest of the input as text
// and checks the promises about the buffer: nothing is written past the
// decoded length, and a refused file leaves the buffer untouched. Round-trip
// mode builds a well-formed HEX text from the input (records at rising
// addresses with gaps) and checks that it decodes to exactly those bytes.
#include "fuzz/fuzz_input.h"
#include "operation/run_images.h"
#include "images/intel_hex.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using halyard::IntelHexOutcome;
using halyard::fuzz::FuzzInput;

namespace {

constexpr std::uint8_t kUntouched = 0xA5;  // what the buffer holds before a decode
constexpr std::uint8_t kGapFill = 0xFF;
constexpr std::array<std::size_t, 6> kImageSizes{0, 1, 16, 256, 4096, halyard::kAppImageCapacity};
constexpr std::uint8_t kRoundTripMode = 0x80;

// Compared with memcmp against a buffer of untouched bytes rather than byte
// by byte in this (coverage-instrumented) file: a loop here over a 64 KiB
// image traced every comparison and took most of the target's time.
bool allUntouched(const std::vector<std::uint8_t>& image, std::size_t from)
{
    static const std::vector<std::uint8_t> untouched(halyard::kAppImageCapacity, kUntouched);
    if (from >= image.size())
        return true;
    return image.size() - from <= untouched.size() &&
           std::memcmp(image.data() + from, untouched.data(), image.size() - from) == 0;
}

// The image buffer of the given size, filled with untouched bytes. One
// buffer per size lives for the whole run (each exactly its size, so that
// AddressSanitizer still sees a write past its end): a fresh 64 KiB buffer for
// every input cost more than the decode.
std::vector<std::uint8_t>& untouchedImage(std::size_t size)
{
    static std::array<std::vector<std::uint8_t>, kImageSizes.size()> images;
    const std::size_t index = static_cast<std::size_t>(std::find(kImageSizes.begin(), kImageSizes.end(), size) -
                                                       kImageSizes.begin());
    std::vector<std::uint8_t>& image = images.at(index);
    if (image.size() != size)
        image.resize(size);
    std::fill(image.begin(), image.end(), kUntouched);
    return image;
}

void decodeRaw(FuzzInput& in, std::size_t imageSize)
{
    std::vector<std::uint8_t>& image = untouchedImage(imageSize);
    const auto result = halyard::decodeIntelHex(in.rest(), image);
    switch (result.outcome) {
    case IntelHexOutcome::Decoded:
        FUZZ_CHECK(result.length <= image.size());
        FUZZ_CHECK(allUntouched(image, result.length));
        break;
    case IntelHexOutcome::Malformed:
    case IntelHexOutcome::SpanTooLarge:
        FUZZ_CHECK(allUntouched(image, 0));
        break;
    case IntelHexOutcome::Overlap:
        break;
    }
}

std::string record(std::uint8_t type, std::uint16_t address, const std::uint8_t* bytes, std::size_t count)
{
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(count), address, type);
    std::string line = text;
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%02X", bytes[i]);
        line += text;
        sum += bytes[i];
    }
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

void roundTrip(FuzzInput& in)
{
    constexpr std::size_t kLargestRecord = 32;
    constexpr std::size_t kLargestGap = 8;
    const std::uint32_t first = in.word() & 0x7FFF;  // room for records above it in the 64 KiB segment
    std::string text;
    std::vector<std::uint8_t> expected;
    std::uint32_t address = first;
    while (!in.empty()) {
        const std::uint8_t choice = in.byte();
        const auto bytes = in.bytes(choice % kLargestRecord + 1);
        if (bytes.empty() || address + bytes.size() > 0x10000)
            break;
        text += record(0x00, static_cast<std::uint16_t>(address), bytes.data(), bytes.size());
        expected.resize(address - first, kGapFill);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        address += static_cast<std::uint32_t>(bytes.size()) + (choice / kLargestRecord) % (kLargestGap + 1);
    }
    if (expected.empty())
        return;
    text += record(0x01, 0, nullptr, 0);

    std::vector<std::uint8_t>& image = untouchedImage(halyard::kAppImageCapacity);
    const auto* chars = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto result = halyard::decodeIntelHex({chars, text.size()}, image);
    FUZZ_CHECK(result.outcome == IntelHexOutcome::Decoded);
    FUZZ_CHECK(result.firstAddress == first);
    FUZZ_CHECK(result.length == expected.size());
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), image.begin()));
    FUZZ_CHECK(allUntouched(image, expected.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t choice = in.byte();
    if (choice & kRoundTripMode)
        roundTrip(in);
    else
        decodeRaw(in, kImageSizes[choice % kImageSizes.size()]);
    return 0;
}
