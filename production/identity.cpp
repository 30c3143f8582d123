#include "production/identity.h"

#include "protocol/parse_number.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace halyard {
namespace {

// "C0:FF:EE:00:00:01": one or two hexadecimal digits per byte, at most 8 bytes.
std::optional<std::uint64_t> parseColonBytes(std::string_view text)
{
    std::uint64_t value = 0;
    int bytes = 0;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view part = text.substr(0, colon);
        if (part.empty() || part.size() > 2 || ++bytes > 8)
            return std::nullopt;
        unsigned byte = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), byte, 16);
        if (ec != std::errc{} || end != part.data() + part.size())
            return std::nullopt;
        value = (value << 8) | byte;
        if (colon == std::string_view::npos)
            return value;
        text.remove_prefix(colon + 1);
    }
}

bool fitsWidth(std::uint64_t value, unsigned width)
{
    return width >= 8 || value < (std::uint64_t{1} << (8 * width));
}

const char* areaName(IdentityArea area)
{
    return area == IdentityArea::Nvds ? "NVDS" : "data";
}

}  // namespace

std::optional<IdentitySpec> parseIdentitySpec(const std::string& text, std::string& error)
{
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos) {
        error = "--identity takes AREA:OFFSET:WIDTH (nvds or data, a byte offset, 1 to 8 bytes), not '" + text + "'";
        return std::nullopt;
    }
    IdentitySpec spec;
    const std::string area = text.substr(0, first);
    if (area == "nvds")
        spec.area = IdentityArea::Nvds;
    else if (area == "data")
        spec.area = IdentityArea::Data;
    else {
        error = "--identity: the area is nvds or data, not '" + area + "'";
        return std::nullopt;
    }
    const auto offset = parseUnsigned<std::uint64_t>(std::string_view(text).substr(first + 1, second - first - 1));
    if (!offset || *offset > kDataImageCapacity) {
        error = "--identity: the offset is a byte offset inside the image, not '" +
                text.substr(first + 1, second - first - 1) + "'";
        return std::nullopt;
    }
    const auto width = parseUnsigned<std::uint64_t>(std::string_view(text).substr(second + 1));
    if (!width || *width < 1 || *width > 8) {
        error = "--identity: the width is 1 to 8 bytes, not '" + text.substr(second + 1) + "'";
        return std::nullopt;
    }
    spec.offset = static_cast<std::uint32_t>(*offset);
    spec.width = static_cast<unsigned>(*width);
    return spec;
}

std::optional<std::uint64_t> parseIdentityValue(const std::string& text)
{
    if (text.find(':') != std::string::npos)
        return parseColonBytes(text);
    return parseUnsigned<std::uint64_t>(text);
}

std::optional<IdentityRange> parseIdentityRange(const std::string& text, unsigned width, std::string& error)
{
    const std::size_t dash = text.find('-');
    const auto first = dash == std::string::npos ? std::nullopt : parseIdentityValue(text.substr(0, dash));
    const auto last = dash == std::string::npos ? std::nullopt : parseIdentityValue(text.substr(dash + 1));
    if (!first || !last) {
        error = "--identity-range takes FIRST-LAST (decimal, 0x hexadecimal or bytes like C0:FF:EE:00:00:01), not '" +
                text + "'";
        return std::nullopt;
    }
    if (*first > *last) {
        error = "--identity-range: FIRST is above LAST in '" + text + "'";
        return std::nullopt;
    }
    if (!fitsWidth(*last, width)) {
        error = "--identity-range: " + formatIdentity(*last, 8) + " does not fit in " + std::to_string(width) +
                (width == 1 ? " byte" : " bytes");
        return std::nullopt;
    }
    return IdentityRange{*first, *last};
}

std::string formatIdentity(std::uint64_t value, unsigned width)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(2 * width), static_cast<unsigned long long>(value));
    return text;
}

std::string identityFitError(const IdentitySpec& spec, const OperationOptions& options, const RunImages& images)
{
    const bool written = spec.area == IdentityArea::Nvds ? options.downloadNvds : options.downloadData;
    if (!written)
        return std::string("the identity goes into the ") + areaName(spec.area) + " image, which this run does not write";
    const std::uint64_t length = spec.area == IdentityArea::Nvds ? images.nvds.length : images.data.length;
    if (std::uint64_t{spec.offset} + spec.width > length)
        return std::string("the identity at offset ") + std::to_string(spec.offset) + " (" +
               std::to_string(spec.width) + " bytes) lies beyond the " + areaName(spec.area) + " image of " +
               std::to_string(length) + " bytes";
    return {};
}

void applyIdentity(const IdentitySpec& spec, std::uint64_t value, RunImages& images)
{
    std::uint8_t* bytes = spec.area == IdentityArea::Nvds ? images.nvds.bytes.data() : images.data.bytes.data();
    for (unsigned i = 0; i < spec.width; ++i)
        bytes[spec.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace halyard
