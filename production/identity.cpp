#include "production/identity.h"

#include "production/board_record.h"
#include "protocol/parse_number.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace halyard {
namespace {

// These names are stored in IdentityPool::area and so begin its key(); changing one changes the
// key of every pool in that area.
constexpr const char* kNvdsArea = "nvds";
constexpr const char* kDataArea = "data";

// "C0:FF:EE:00:00:01": one or two hexadecimal digits per byte, at most 8 bytes.
std::optional<std::uint64_t> parseColonBytes(std::string_view text)
{
    std::uint64_t value = 0;
    int bytes = 0;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view part = text.substr(0, colon);
        // An empty part covers "C0::01" and a colon at either end. The limit of 8 bytes keeps the
        // shift below from pushing bits out of value.
        if (part.empty() || part.size() > 2 || ++bytes > 8)
            return std::nullopt;
        unsigned byte = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), byte, 16);
        // from_chars stops at the first character that is not a digit, so the end must be compared
        // as well: "1g" would otherwise read as 1.
        if (ec != std::errc{} || end != part.data() + part.size())
            return std::nullopt;
        // Earlier bytes move up, so the first is the most significant: "C0:FF" gives 0xC0, then
        // 0xC0FF.
        value = (value << 8) | byte;
        // Tested before the prefix is removed, because npos + 1 wraps to 0 and the same text would
        // be read again.
        if (colon == std::string_view::npos)
            return value;
        text.remove_prefix(colon + 1);
    }
}

bool fitsWidth(std::uint64_t value, unsigned width)
{
    // Every 64-bit value fits 8 bytes; testing that first avoids an undefined shift by 64.
    return width >= 8 || value < (std::uint64_t{1} << (8 * width));
}

// Any other area counts as data, which holds because parseWhere admits only the two names.
bool isNvds(const IdentityPool& pool)
{
    return pool.area == kNvdsArea;
}

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// [NAME=]AREA:OFFSET:WIDTH into the pool.
bool parseWhere(const std::string& given, IdentityPool& pool, std::string& error)
{
    std::string text = given;
    pool.space = kDefaultIdentitySpace;
    if (const std::size_t equals = given.find('='); equals != std::string::npos) {
        const std::string name = given.substr(0, equals);
        error = identitySpaceNameError(name, "--identity");
        if (!error.empty())
            return false;
        pool.space = name;
        text = given.substr(equals + 1);
    }
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos) {
        error = "--identity takes [NAME=]AREA:OFFSET:WIDTH (a space name, nvds or data, a byte offset, 1 to 8 "
                "bytes), not '" +
                given + "'";
        return false;
    }
    const std::string area = text.substr(0, first);
    if (area != kNvdsArea && area != kDataArea) {
        error = "--identity: the area is nvds or data, not '" + area + "'";
        return false;
    }
    const std::string offsetText = text.substr(first + 1, second - first - 1);
    const auto offset = parseUnsigned<std::uint64_t>(offsetText);
    if (!offset || *offset > kDataImageCapacity) {
        error = "--identity: the offset is a byte offset inside the image, not '" + offsetText + "'";
        return false;
    }
    const auto width = parseUnsigned<std::uint64_t>(std::string_view(text).substr(second + 1));
    if (!width || *width < kMinIdentityWidth || *width > kMaxIdentityWidth) {
        error = "--identity: the width is 1 to 8 bytes, not '" + text.substr(second + 1) + "'";
        return false;
    }
    pool.area = area;
    pool.offset = static_cast<std::uint32_t>(*offset);
    pool.width = static_cast<unsigned>(*width);
    return true;
}

// FIRST-LAST into the pool, whose width is known.
bool parseRange(const std::string& text, IdentityPool& pool, std::string& error)
{
    const std::size_t dash = text.find('-');
    const auto first = dash == std::string::npos ? std::nullopt : parseIdentityValue(text.substr(0, dash));
    const auto last = dash == std::string::npos ? std::nullopt : parseIdentityValue(text.substr(dash + 1));
    if (!first || !last) {
        error = "--identity-range takes FIRST-LAST (decimal, 0x hexadecimal or bytes like C0:FF:EE:00:00:01), not '" +
                text + "'";
        return false;
    }
    if (*first > *last) {
        error = "--identity-range: FIRST is above LAST in '" + text + "'";
        return false;
    }
    // Checking LAST is enough, as FIRST is already known not to be above it.
    if (!fitsWidth(*last, pool.width)) {
        error = "--identity-range: " + text.substr(dash + 1) + " does not fit in " + std::to_string(pool.width) +
                (pool.width == 1 ? " byte" : " bytes");
        return false;
    }
    pool.first = *first;
    pool.last = *last;
    // Width, order and fit have passed by now, so only the limit on the count can fail here, as
    // with 0 to 0xffffffffffffffff in 8 bytes.
    if (!pool.valid()) {
        error = "--identity-range: '" + text + "' holds more values than a record can count";
        return false;
    }
    return true;
}

}  // namespace

std::optional<IdentityPool> parseIdentityPool(const std::string& where, const std::string& range,
                                              std::string& error)
{
    IdentityPool pool;
    if (!parseWhere(where, pool, error) || !parseRange(range, pool, error))
        return std::nullopt;
    return pool;
}

bool isIdentitySpaceName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxIdentitySpaceName && std::all_of(name.begin(), name.end(), isNameChar);
}

std::string identitySpaceNameError(std::string_view name, const std::string& what)
{
    if (isIdentitySpaceName(name))
        return {};
    const std::string rule = "letters, digits, '-' and '_', 1 to " + std::to_string(kMaxIdentitySpaceName) +
                             " of them";
    if (name.empty())
        return what + ": the space name before '=' is empty; a name is " + rule;
    return what + ": the space name is " + rule + ", not '" + std::string(name) + "'";
}

std::string identityWhereText(const IdentityPool& pool)
{
    std::string text = pool.space == kDefaultIdentitySpace ? std::string{} : pool.space + "=";
    return text + pool.area + ":" + hexText(pool.offset, 0) + ":" + std::to_string(pool.width);
}

std::optional<std::uint64_t> parseIdentityValue(const std::string& text)
{
    // A colon alone selects the byte form, whose digits are hexadecimal: "10" is ten, but "10:00"
    // is 4096.
    if (text.find(':') != std::string::npos)
        return parseColonBytes(text);
    return parseUnsigned<std::uint64_t>(text);
}

std::string imageFitError(const std::string& what, const std::string& area, std::uint32_t offset, unsigned width,
                          const OperationOptions& options, const RunImages& images)
{
    const bool nvds = area == kNvdsArea;
    const char* image = nvds ? "NVDS" : "data";
    const bool written = nvds ? options.downloadNvds : options.downloadData;
    if (!written)
        return what + " goes into the " + image + " image, which this run does not write";
    const std::uint64_t length = nvds ? images.nvds.length : images.data.length;
    if (std::uint64_t{offset} + width > length)
        return what + " at offset " + std::to_string(offset) + " (" + std::to_string(width) + " bytes) lies beyond the " +
               image + " image of " + std::to_string(length) + " bytes";
    return {};
}

std::string identityFitError(const IdentityPool& pool, const OperationOptions& options, const RunImages& images)
{
    return imageFitError("the identity", pool.area, pool.offset, pool.width, options, images);
}

void applyIdentity(const IdentityPool& pool, std::uint64_t value, RunImages& images)
{
    std::uint8_t* bytes = isNvds(pool) ? images.nvds.bytes.data() : images.data.bytes.data();
    for (unsigned i = 0; i < pool.width; ++i) {
        const unsigned shift = pool.bigEndian ? pool.width - 1 - i : i;
        bytes[pool.offset + i] = static_cast<std::uint8_t>(value >> (8 * shift));
    }
}

}  // namespace halyard
