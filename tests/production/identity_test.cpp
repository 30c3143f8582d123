// Identities: the option texts, their limits, the printed form and the bytes
// that land in the image.
#include "production/identity.h"

#include <gtest/gtest.h>

#include <memory>

namespace halyard {
namespace {

TEST(Identity, SpecTexts)
{
    struct Case {
        const char* text;
        bool ok;
        IdentityArea area;
        std::uint32_t offset;
        unsigned width;
    };
    const Case cases[] = {
        {"nvds:0x10:6", true, IdentityArea::Nvds, 0x10, 6},
        {"data:4096:4", true, IdentityArea::Data, 4096, 4},
        {"nvds:0:1", true, IdentityArea::Nvds, 0, 1},
        {"nvds:0:8", true, IdentityArea::Nvds, 0, 8},
        {"nvds:0:9", false, {}, 0, 0},
        {"nvds:0:0", false, {}, 0, 0},
        {"app:0:4", false, {}, 0, 0},
        {"nvds:x:4", false, {}, 0, 0},
        {"nvds:-1:4", false, {}, 0, 0},
        {"nvds:4", false, {}, 0, 0},
        {"nvds:0:4:1", false, {}, 0, 0},
        {"", false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto spec = parseIdentitySpec(c.text, error);
        ASSERT_EQ(spec.has_value(), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find("--identity"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(spec->area, c.area);
        EXPECT_EQ(spec->offset, c.offset);
        EXPECT_EQ(spec->width, c.width);
    }
}

TEST(Identity, ValuesAndRanges)
{
    EXPECT_EQ(parseIdentityValue("C0:FF:EE:00:00:01"), 0xC0FFEE000001u);
    EXPECT_EQ(parseIdentityValue("0xc0ffee000001"), 0xC0FFEE000001u);
    EXPECT_EQ(parseIdentityValue("1000"), 1000u);
    EXPECT_EQ(parseIdentityValue("1:2"), 0x0102u);
    EXPECT_FALSE(parseIdentityValue("C0::01"));
    EXPECT_FALSE(parseIdentityValue("C0:100"));
    EXPECT_FALSE(parseIdentityValue("1:2:3:4:5:6:7:8:9"));
    EXPECT_FALSE(parseIdentityValue("12ab"));
    EXPECT_FALSE(parseIdentityValue(""));

    std::string error;
    const auto range = parseIdentityRange("C0:FF:EE:00:00:01-C0:FF:EE:00:00:FF", 6, error);
    ASSERT_TRUE(range) << error;
    EXPECT_EQ(range->first, 0xC0FFEE000001u);
    EXPECT_EQ(range->size(), 255u);
    EXPECT_TRUE(parseIdentityRange("0-255", 1, error));
    EXPECT_FALSE(parseIdentityRange("0-256", 1, error));
    EXPECT_NE(error.find("does not fit in 1 byte"), std::string::npos) << error;
    EXPECT_FALSE(parseIdentityRange("10-9", 4, error));
    EXPECT_NE(error.find("FIRST is above LAST"), std::string::npos) << error;
    EXPECT_FALSE(parseIdentityRange("10", 4, error));
    EXPECT_TRUE(parseIdentityRange("0-0xFFFFFFFFFFFFFFFF", 8, error));
}

TEST(Identity, PrintedWithTwoDigitsPerByte)
{
    EXPECT_EQ(formatIdentity(0xC0FFEE000001u, 6), "0xC0FFEE000001");
    EXPECT_EQ(formatIdentity(1, 6), "0x000000000001");
    EXPECT_EQ(formatIdentity(0xAB, 1), "0xAB");
    EXPECT_EQ(formatIdentity(~std::uint64_t{0}, 8), "0xFFFFFFFFFFFFFFFF");
}

TEST(Identity, WrittenLittleEndianIntoItsImageOnly)
{
    auto images = std::make_unique<RunImages>();
    images->nvds.length = 16;
    images->data.length = 16;
    images->nvds.bytes.fill(0x11);
    images->data.bytes.fill(0x22);
    OperationOptions options;
    options.downloadNvds = true;

    const IdentitySpec spec{IdentityArea::Nvds, 10, 6};
    ASSERT_EQ(identityFitError(spec, options, *images), "");
    applyIdentity(spec, 0xC0FFEE000001u, *images);
    const std::uint8_t expected[] = {0x11, 0x01, 0x00, 0x00, 0xEE, 0xFF, 0xC0, 0x11};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), images->nvds.bytes.begin() + 9));
    EXPECT_TRUE(std::all_of(images->data.bytes.begin(), images->data.bytes.end(), [](auto b) { return b == 0x22; }));

    EXPECT_NE(identityFitError({IdentityArea::Nvds, 11, 6}, options, *images), "") << "one byte past the image";
    EXPECT_NE(identityFitError({IdentityArea::Data, 0, 4}, options, *images).find("does not write"),
              std::string::npos);
}

}  // namespace
}  // namespace halyard
