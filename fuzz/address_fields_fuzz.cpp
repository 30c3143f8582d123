// Fuzz target for the two address fields. The Data Addr reading is compared
// with the C library's strtoll on the same text (first two characters
// dropped, magnitude limited to 0x7FFFFFFF, a minus sign negating it). The
// hexadecimal field reading is checked on the raw text for memory errors and,
// with a number written in the ways an operator types it, for reading back
// that number.
#include "fuzz/fuzz_input.h"
#include "images/image_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

using halyard::fuzz::FuzzInput;

namespace {

constexpr long long kLargestDataAddress = 0x7FFFFFFF;

std::uint32_t referenceDataAddress(const std::string& text)
{
    const std::string rest = text.size() > 2 ? text.substr(2) : std::string();
    long long value = std::strtoll(rest.c_str(), nullptr, 16);
    value = std::clamp(value, -kLargestDataAddress, kLargestDataAddress);
    return static_cast<std::uint32_t>(value);
}

void checkTypedNumber(FuzzInput& in)
{
    static const char* const kForms[] = {"%X", "%x", "0x%X", "0X%08x", "  0x%x", "\t%X"};
    const std::uint8_t form = in.byte();
    const std::uint32_t number = static_cast<std::uint32_t>(in.word()) << 16 | in.word();
    char text[32];
    std::snprintf(text, sizeof text, kForms[form % std::size(kForms)], number);
    // Whatever follows the digits (a blank, "h", a letter past f) ends the number.
    std::string typed = text;
    typed += static_cast<char>(form & 0x40 ? ' ' : 'g');
    FUZZ_CHECK(halyard::parseHexField(typed) == number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(halyard::parseDataAddress(text) == referenceDataAddress(text));
    halyard::parseHexField(text);

    FuzzInput in(data, size);
    checkTypedNumber(in);
    return 0;
}
