/*
 * Pins crc16 to known results for short inputs, then checks on a longer buffer that both ways of
 * calling it agree and that changing one bit changes the result. Each row of known values runs as
 * its own test.
 */
#include "protocol/crc16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyard {
namespace {

struct CrcCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint16_t crc;
};

class Crc16Test : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc16Test, MatchesKnownValue)
{
    const CrcCase& c = GetParam();
    EXPECT_EQ(crc16(c.bytes.data(), c.bytes.size()), c.crc) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    KnownValues, Crc16Test,
    testing::Values(CrcCase{"check value", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x31C3},
                    CrcCase{"empty", {}, 0x0000},
                    // Table entries: the CRC of a single byte i is table[i].
                    CrcCase{"byte 1", {0x01}, 0x1021},
                    CrcCase{"byte 2", {0x02}, 0x2042},
                    CrcCase{"byte 3", {0x03}, 0x3063},
                    CrcCase{"byte FF", {0xFF}, 0x1EF0},
                    // Code and length of the worked frame 71 36 00 00 00 70 0B.
                    CrcCase{"frame 0x36 span", {0x36, 0x00, 0x00, 0x00}, 0x0B70}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so "byte FF"
        // becomes byte_FF. Names must stay distinct after this replacement.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(Crc16, SpanOverloadAgreesAndDetectsEverySingleBitFlip)
{
    std::vector<std::uint8_t> data(263);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::uint16_t base = crc16(data);
    EXPECT_EQ(base, crc16(data.data(), data.size()));
    for (std::size_t i = 0; i < data.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            // The same XOR below undoes the flip, so each comparison differs from base in exactly
            // one bit; without it the flips would pile up. 263 bytes times 8 bits gives 2104
            // comparisons.
            data[i] ^= static_cast<std::uint8_t>(1 << bit);
            ASSERT_NE(crc16(data), base) << "byte " << i << " bit " << bit;
            data[i] ^= static_cast<std::uint8_t>(1 << bit);
        }
}

}  // namespace
}  // namespace halyard
