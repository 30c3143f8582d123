// Intel HEX text for tests: single records with their checksums, and a whole
// image as 16-byte data records followed by the end record.
#pragma once

#include "tests/support/test_bytes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace halyard::test {

// One Intel HEX record line (without its line end), checksum included.
inline std::string hexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data)
{
    Bytes raw{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
              static_cast<std::uint8_t>(offset & 0xFF), type};
    raw.insert(raw.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : raw)
        sum = static_cast<std::uint8_t>(sum + b);
    raw.push_back(static_cast<std::uint8_t>(0x100 - sum));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line = ":";
    for (std::uint8_t b : raw) {
        line += kDigits[b >> 4];
        line += kDigits[b & 0xF];
    }
    return line;
}

inline std::string hexData(std::uint16_t offset, const Bytes& data) { return hexRecord(0x00, offset, data); }
inline std::string hexLinearBase(std::uint16_t upper)
{
    return hexRecord(0x04, 0, {std::uint8_t(upper >> 8), std::uint8_t(upper)});
}
inline std::string hexSegmentBase(std::uint16_t segment)
{
    return hexRecord(0x02, 0, {std::uint8_t(segment >> 8), std::uint8_t(segment)});
}
inline std::string hexEnd() { return ":00000001FF"; }

// Lines joined with a line end after each.
inline std::string hexLines(const std::vector<std::string>& lines, const std::string& lineEnd = "\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + lineEnd;
    return text;
}

// The Intel HEX text of bytes placed at address: 16-byte data records, then
// the end record, each line ended with "\n".
inline std::string intelHexText(const Bytes& bytes, std::uint16_t address)
{
    std::vector<std::string> lines;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - offset);
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
        const Bytes record(first, first + static_cast<std::ptrdiff_t>(n));
        lines.push_back(hexData(static_cast<std::uint16_t>(address + offset), record));
    }
    lines.push_back(hexEnd());
    return hexLines(lines);
}

}  // namespace halyard::test
