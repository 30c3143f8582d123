// Fuzz target for the identity options: --identity AREA:OFFSET:WIDTH and
// --identity-range FIRST-LAST, the values in decimal, 0x hexadecimal or bytes
// separated by colons. Two cases per input: the two option texts as they
// come (length-prefixed), and a pool made of numbers from the input, written
// in a notation the input picks. Both are compared with a reference reader
// written here from the options' description; an accepted pool must also
// keep the pool's rules (a known area, width 1 to 8, first <= last, both
// fitting the width, a countable size), read back from its key, and give
// each value a slot and the value back.
#include "fuzz/fuzz_input.h"
#include "production/identity.h"
#include "production/identity_pool.h"
#include "protocol/target_facts.h"

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

using halyard::IdentityPool;
using halyard::fuzz::FuzzInput;

namespace {

std::optional<unsigned> hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// Digits of the base, at least one, nothing else; nothing when the value
// does not fit 64 bits.
std::optional<std::uint64_t> referenceDigits(std::string_view text, unsigned base)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = hexDigit(c);
        if (!digit || *digit >= base)
            return std::nullopt;
        if (value > (UINT64_MAX - *digit) / base)
            return std::nullopt;
        value = value * base + *digit;
    }
    return value;
}

// Decimal, or 0x/0X and hexadecimal digits.
std::optional<std::uint64_t> referenceNumber(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return referenceDigits(text.substr(2), 16);
    return referenceDigits(text, 10);
}

// A number, or one to eight bytes of one or two hex digits joined by colons,
// the most significant first.
std::optional<std::uint64_t> referenceValue(std::string_view text)
{
    if (text.find(':') == std::string_view::npos)
        return referenceNumber(text);
    std::uint64_t value = 0;
    unsigned bytes = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const std::string_view part = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        const auto byte = part.size() <= 2 ? referenceDigits(part, 16) : std::nullopt;
        if (!byte || ++bytes > 8)
            return std::nullopt;
        value = value << 8 | *byte;
        if (colon == std::string_view::npos)
            return value;
        start = colon + 1;
    }
}

std::optional<IdentityPool> referencePool(std::string_view where, std::string_view range)
{
    const std::size_t c1 = where.find(':');
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : where.find(':', c1 + 1);
    if (c2 == std::string_view::npos || where.find(':', c2 + 1) != std::string_view::npos)
        return std::nullopt;
    IdentityPool pool;
    pool.area = std::string(where.substr(0, c1));
    if (pool.area != "nvds" && pool.area != "data")
        return std::nullopt;
    const auto offset = referenceNumber(where.substr(c1 + 1, c2 - c1 - 1));
    const auto width = referenceNumber(where.substr(c2 + 1));
    if (!offset || *offset > halyard::kDataImageCapacity || !width || *width < 1 || *width > 8)
        return std::nullopt;
    pool.offset = static_cast<std::uint32_t>(*offset);
    pool.width = static_cast<unsigned>(*width);

    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto first = referenceValue(range.substr(0, dash));
    const auto last = referenceValue(range.substr(dash + 1));
    if (!first || !last || *first > *last)
        return std::nullopt;
    if (pool.width < 8 && *last >> (8 * pool.width) != 0)
        return std::nullopt;
    if (*last - *first >= (std::uint64_t{1} << 63) - 1)
        return std::nullopt;  // more values than a signed 64-bit count holds
    pool.first = *first;
    pool.last = *last;
    return pool;
}

bool samePool(const IdentityPool& a, const IdentityPool& b)
{
    return a.area == b.area && a.offset == b.offset && a.width == b.width && a.first == b.first && a.last == b.last;
}

void checkAccepted(const IdentityPool& pool)
{
    FUZZ_CHECK(pool.valid());
    FUZZ_CHECK(pool.area == "nvds" || pool.area == "data");
    FUZZ_CHECK(pool.width >= halyard::kMinIdentityWidth && pool.width <= halyard::kMaxIdentityWidth);
    FUZZ_CHECK(pool.first <= pool.last);
    FUZZ_CHECK(pool.size() == pool.last - pool.first + 1);
    FUZZ_CHECK(pool.valueText(pool.last).size() == 2 + 2 * pool.width);
    FUZZ_CHECK(pool.slotOf(pool.first) == 0);
    FUZZ_CHECK(pool.slotOf(pool.last) == static_cast<std::int64_t>(pool.last - pool.first));
    FUZZ_CHECK(pool.valueAt(*pool.slotOf(pool.last)) == pool.last);
    if (pool.first > 0)
        FUZZ_CHECK(!pool.slotOf(pool.first - 1).has_value());

    // The key is "area:0xOFFSET:WIDTH:0xFIRST-0xLAST": its parts are option texts again.
    const std::string key = pool.key();
    const std::size_t third = key.find(':', key.find(':', key.find(':') + 1) + 1);
    FUZZ_CHECK(third != std::string::npos);
    std::string error;
    const auto again = halyard::parseIdentityPool(key.substr(0, third), key.substr(third + 1), error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(samePool(*again, pool));
}

void checkPool(const std::string& where, const std::string& range)
{
    std::string error;
    const auto pool = halyard::parseIdentityPool(where, range, error);
    const auto reference = referencePool(where, range);
    FUZZ_CHECK(pool.has_value() == reference.has_value());
    FUZZ_CHECK(pool.has_value() == error.empty());
    if (pool) {
        FUZZ_CHECK(samePool(*pool, *reference));
        checkAccepted(*pool);
    }
    for (const std::string* text : {&where, &range})
        FUZZ_CHECK(halyard::parseIdentityValue(*text) == referenceValue(*text));
}

// value in one of the ways an operator writes it; the notation byte picks.
std::string written(std::uint64_t value, std::uint8_t notation)
{
    char text[64];
    switch (notation % 5) {
    case 0: std::snprintf(text, sizeof text, "%" PRIu64, value); break;
    case 1: std::snprintf(text, sizeof text, "0x%" PRIx64, value); break;
    case 2: std::snprintf(text, sizeof text, "0X%0*" PRIX64, 1 + notation / 5 % 20, value); break;
    default: {
        // Bytes, most significant first, two digits each or (odd notations) as
        // few as needed; at least two bytes, since one alone has no colon and
        // reads as a decimal number.
        std::string bytes;
        int count = 8;
        while (count > 2 && (value >> (8 * (count - 1))) == 0)
            --count;
        for (int i = count - 1; i >= 0; --i) {
            std::snprintf(text, sizeof text, notation & 1 ? "%x" : "%02X",
                          static_cast<unsigned>(value >> (8 * i) & 0xFF));
            bytes += text;
            if (i > 0)
                bytes += ':';
        }
        return bytes;
    }
    }
    return text;
}

std::uint64_t fuzzU64(FuzzInput& in)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 16 | in.word();
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::string where = in.shortString();
    const std::string range = in.shortString();
    checkPool(where, range);

    // A pool from numbers: accepted exactly when the reference accepts it,
    // and then holding those numbers.
    const std::uint8_t choice = in.byte();
    const std::uint8_t notations = in.byte();
    const std::uint32_t offset = static_cast<std::uint32_t>(in.word()) << 8 | in.byte();
    const unsigned width = in.byte() % 10;  // 0 and 9 are refused
    std::uint64_t first = fuzzU64(in);
    std::uint64_t last = fuzzU64(in);
    if (choice & 1 && width >= 1 && width < 8) {  // mostly values that fit
        first &= (std::uint64_t{1} << (8 * width)) - 1;
        last &= (std::uint64_t{1} << (8 * width)) - 1;
    }
    const char* area = choice & 2 ? "nvds" : "data";
    const std::string madeWhere = std::string(area) + ":" + written(offset, notations >> 4 & 1) + ":" + std::to_string(width);
    const std::string madeRange = written(first, notations) + "-" + written(last, notations >> 3);
    checkPool(madeWhere, madeRange);
    std::string error;
    if (const auto pool = halyard::parseIdentityPool(madeWhere, madeRange, error)) {
        FUZZ_CHECK(pool->offset == offset && pool->width == width);
        FUZZ_CHECK(pool->first == first && pool->last == last);
    } else {
        FUZZ_CHECK(offset > halyard::kDataImageCapacity || width < 1 || width > 8 || first > last ||
                   (width < 8 && last >> (8 * width) != 0) || last - first >= (std::uint64_t{1} << 63) - 1);
    }
    return 0;
}
