// Helpers for the image tests: a temporary folder to write files into, byte
// patterns, and Intel HEX records with correct checksums.
#pragma once

#include "protocol/observer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace halyard::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto candidate = base / ("halyard-images-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                m_root = candidate;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The path of name inside the folder (name is a UTF-8 byte string).
    std::string path(const std::string& name) const { return m_root.string() + "/" + name; }

    std::string write(const std::string& name, const Bytes& bytes) const
    {
        const std::string target = path(name);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good()) << target;
        return target;
    }
    std::string writeText(const std::string& name, const std::string& text) const
    {
        return write(name, Bytes(text.begin(), text.end()));
    }

private:
    std::filesystem::path m_root;
};

// n bytes that differ from their neighbours and from zero and 0xFF padding.
inline Bytes pattern(std::size_t n, std::uint8_t seed = 1)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 % 251 + 1);
    return bytes;
}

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
inline std::string hexLinearBase(std::uint16_t upper) { return hexRecord(0x04, 0, {std::uint8_t(upper >> 8), std::uint8_t(upper)}); }
inline std::string hexSegmentBase(std::uint16_t segment) { return hexRecord(0x02, 0, {std::uint8_t(segment >> 8), std::uint8_t(segment)}); }
inline std::string hexEnd() { return ":00000001FF"; }

// Lines joined with a line end after each.
inline std::string hexLines(const std::vector<std::string>& lines, const std::string& lineEnd = "\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + lineEnd;
    return text;
}

inline Bytes asBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace halyard::test
