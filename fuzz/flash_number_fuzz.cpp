// Fuzz target for the number syntax of the developer commands (flash
// addresses and sizes): decimal or 0x hexadecimal, then optionally k or KiB
// (times 1024) or M or MiB (times 1024 * 1024), the result fitting 32 bits.
// The input's text is compared with a reference reader written here, which
// works the value out digit by digit in 64 bits and refuses what overflows;
// a number from the input, written with a prefix and a suffix the input
// picks, must read back as that number (or be refused exactly when the
// suffix takes it past 32 bits).
#include "fuzz/fuzz_input.h"
#include "protocol/parse_number.h"

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

using halyard::fuzz::FuzzInput;

namespace {

struct Suffix {
    std::string_view text;
    std::uint64_t factor;
};

constexpr Suffix kSuffixes[] = {{"", 1}, {"k", 1024}, {"KiB", 1024}, {"M", 1024 * 1024}, {"MiB", 1024 * 1024}};

std::optional<unsigned> digitValue(char c, unsigned base)
{
    unsigned value;
    if (c >= '0' && c <= '9')
        value = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        value = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        value = static_cast<unsigned>(c - 'A' + 10);
    else
        return std::nullopt;
    if (value >= base)
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> referenceFlashNumber(std::string_view text)
{
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::size_t digits = 0;
    bool tooLarge = false;
    std::uint64_t value = 0;
    for (; digits < text.size(); ++digits) {
        const auto digit = digitValue(text[digits], base);
        if (!digit)
            break;
        value = value * base + *digit;
        if (value > 0xFFFFFFFFu) {
            tooLarge = true;  // stays past 32 bits whatever follows
            value = 0x100000000u;
        }
    }
    if (digits == 0)
        return std::nullopt;
    for (const Suffix& suffix : kSuffixes) {
        if (text.substr(digits) != suffix.text)
            continue;
        if (tooLarge || value * suffix.factor > 0xFFFFFFFFu)
            return std::nullopt;
        return static_cast<std::uint32_t>(value * suffix.factor);
    }
    return std::nullopt;
}

void checkWrittenNumber(FuzzInput& in)
{
    const std::uint8_t form = in.byte();
    const std::uint32_t number = static_cast<std::uint32_t>(in.word()) << 16 | in.word();
    const Suffix& suffix = kSuffixes[form % std::size(kSuffixes)];
    char digits[48];
    switch (form / 8 % 4) {
    case 0: std::snprintf(digits, sizeof digits, "%" PRIu32, number); break;
    case 1: std::snprintf(digits, sizeof digits, "0x%" PRIx32, number); break;
    case 2: std::snprintf(digits, sizeof digits, "0X%012" PRIX32, number); break;
    default: std::snprintf(digits, sizeof digits, "%020" PRIu32, number); break;
    }
    const std::string text = digits + std::string(suffix.text);
    const std::uint64_t value = std::uint64_t{number} * suffix.factor;
    const auto parsed = halyard::parseFlashNumber(text);
    if (value > 0xFFFFFFFFu)
        FUZZ_CHECK(!parsed.has_value());
    else
        FUZZ_CHECK(parsed == static_cast<std::uint32_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(halyard::parseFlashNumber(text) == referenceFlashNumber(text));

    FuzzInput in(data, size);
    checkWrittenNumber(in);
    return 0;
}
