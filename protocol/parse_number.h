// Strict text-to-number helpers for command lines and option texts: the
// whole text must be the number, and it must fit the type.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace halyard {

// Decimal, or hexadecimal with a 0x/0X prefix.
template <typename T = std::uint32_t>
std::optional<T> parseUnsigned(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return std::nullopt;
    T value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Hexadecimal with or without the 0x prefix (ids and versions are written that way).
inline std::optional<std::uint32_t> parseHex(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A flash address or size as typed on a command line: decimal or 0x
// hexadecimal, then optionally k or KiB (times 1024) or M or MiB (times
// 1024 * 1024). Nothing else may follow; the value must fit 32 bits.
inline std::optional<std::uint32_t> parseFlashNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end == text.data())
        return std::nullopt;
    const std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
    constexpr std::pair<std::string_view, std::uint64_t> kSuffixes[] = {
        {"", 1}, {"k", 1024}, {"KiB", 1024}, {"M", 1024 * 1024}, {"MiB", 1024 * 1024},
    };
    for (const auto& [name, factor] : kSuffixes) {
        if (suffix != name)
            continue;
        if (value > 0xFFFFFFFFull / factor)
            return std::nullopt;
        return static_cast<std::uint32_t>(value * factor);
    }
    return std::nullopt;
}

}  // namespace halyard
