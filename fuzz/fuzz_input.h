// A cursor over a fuzzer's input bytes: the targets take their choices (how
// many bytes to feed, which length to collect, which code to take) from the
// front of the input and their data from what follows. Running out of bytes
// is not an error; every read then gives zero or an empty piece, so that any
// input, however short, is a complete case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace halyard::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_rest(data, size) {}

    bool empty() const { return m_rest.empty(); }
    std::size_t remaining() const { return m_rest.size(); }

    std::uint8_t byte()
    {
        if (m_rest.empty())
            return 0;
        const std::uint8_t b = m_rest.front();
        m_rest = m_rest.subspan(1);
        return b;
    }

    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }

    // Up to count bytes (fewer at the end of the input).
    std::span<const std::uint8_t> bytes(std::size_t count)
    {
        const std::size_t n = std::min(count, m_rest.size());
        const auto piece = m_rest.first(n);
        m_rest = m_rest.subspan(n);
        return piece;
    }

    // A string whose length is the next byte, then that many bytes.
    std::string shortString()
    {
        const auto piece = bytes(byte());
        return std::string(piece.begin(), piece.end());
    }

    std::span<const std::uint8_t> rest()
    {
        const auto piece = m_rest;
        m_rest = {};
        return piece;
    }

private:
    std::span<const std::uint8_t> m_rest;
};

}  // namespace halyard::fuzz

namespace halyard::fuzz {
// Prints the broken expectation and aborts (fuzz_check.cpp).
[[noreturn]] void checkFailed(const char* condition, const char* file, int line);
}  // namespace halyard::fuzz

// A broken expectation: aborts, so that libFuzzer keeps the input as a crash
// and a replay run fails.
#define FUZZ_CHECK(condition)                                              \
    do {                                                                   \
        if (!(condition))                                                  \
            ::halyard::fuzz::checkFailed(#condition, __FILE__, __LINE__); \
    } while (false)
