// Identities: the option texts, their limits, and the bytes that land in the
// image.
#include "production/identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace halyard {
namespace {

// The range "1-2" is valid and fits in a single byte, so a row can only be refused for its
// AREA:OFFSET:WIDTH text.
TEST(Identity, WhereTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* area;
        std::uint32_t offset;
        unsigned width;
    };
    const Case cases[] = {
        {"nvds:0x10:6", true, "nvds", 0x10, 6},
        {"data:4096:4", true, "data", 4096, 4},
        {"nvds:0:1", true, "nvds", 0, 1},
        {"nvds:0:8", true, "nvds", 0, 8},
        {"nvds:0:9", false, "", 0, 0},
        {"nvds:0:0", false, "", 0, 0},
        {"app:0:4", false, "", 0, 0},
        {"nvds:x:4", false, "", 0, 0},
        {"nvds:-1:4", false, "", 0, 0},
        {"nvds:4", false, "", 0, 0},
        {"nvds:0:4:1", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto pool = parseIdentityPool(c.text, "1-2", error);
        ASSERT_EQ(pool.has_value(), c.ok) << error;
        if (!c.ok) {
            // A refusal has to name the option in its error. The pool is empty here, so the checks
            // that read it are skipped.
            EXPECT_NE(error.find("--identity"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(pool->area, c.area);
        EXPECT_EQ(pool->offset, c.offset);
        EXPECT_EQ(pool->width, c.width);
    }
}

TEST(Identity, NamedSpaces)
{
    struct Case {
        const char* text;
        const char* space;  // nullptr: refused, with the error naming the name
    };
    const Case cases[] = {
        {"nvds:0x10:6", "identity"},
        {"identity=nvds:0x10:6", "identity"},
        {"mac=nvds:0x10:6", "mac"},
        {"Serial_No-2=data:4:4", "Serial_No-2"},
        {"abcdefghijklmnopqrstuvwxyz012345=nvds:0:4", "abcdefghijklmnopqrstuvwxyz012345"},  // 32 characters
        {"abcdefghijklmnopqrstuvwxyz0123456=nvds:0:4", nullptr},
        {"=nvds:0:4", nullptr},
        {"my mac=nvds:0:4", nullptr},
        {"mac.1=nvds:0:4", nullptr},
        {"mäc=nvds:0:4", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto pool = parseIdentityPool(c.text, "1-2", error);
        ASSERT_EQ(pool.has_value(), c.space != nullptr) << error;
        if (!pool) {
            EXPECT_TRUE(error.starts_with("--identity: the space name ")) << error;
            EXPECT_NE(error.find("letters, digits, '-' and '_'"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(pool->space, c.space);
        // Written back as --identity takes it: the default space without a name.
        const std::string where = identityWhereText(*pool);
        EXPECT_EQ(where.find('='), std::string(c.space) == kDefaultIdentitySpace ? std::string::npos : std::strlen(c.space));
        const auto again = parseIdentityPool(where, "1-2", error);
        ASSERT_TRUE(again) << where << ": " << error;
        EXPECT_EQ(again->space, pool->space);
        EXPECT_EQ(again->key(), pool->key()) << "the space is not part of the definition's key";
    }
    std::string error;
    EXPECT_FALSE(parseIdentityPool("mac=nvds:4", "1-2", error));
    EXPECT_EQ(error, "--identity takes [NAME=]AREA:OFFSET:WIDTH (a space name, nvds or data, a byte offset, 1 to 8 "
                     "bytes), not 'mac=nvds:4'");
    EXPECT_FALSE(parseIdentityPool("=nvds:0:4", "1-2", error));
    EXPECT_EQ(error, "--identity: the space name before '=' is empty; a name is letters, digits, '-' and '_', 1 to "
                     "32 of them");
}

TEST(Identity, ValuesAndRanges)
{
    EXPECT_EQ(parseIdentityValue("C0:FF:EE:00:00:01"), 0xC0FFEE000001u);
    EXPECT_EQ(parseIdentityValue("0xc0ffee000001"), 0xC0FFEE000001u);
    EXPECT_EQ(parseIdentityValue("1000"), 1000u);
    // With colons each part is one byte and may have a single digit: 1 and 2 give 0x01 and 0x02,
    // so 0x0102. Without colons or 0x the text is decimal, as "1000" shows.
    EXPECT_EQ(parseIdentityValue("1:2"), 0x0102u);
    // Refused in turn: an empty byte, a byte of three digits, nine bytes where 64 bits hold eight,
    // hex digits without 0x, and no text.
    EXPECT_FALSE(parseIdentityValue("C0::01"));
    EXPECT_FALSE(parseIdentityValue("C0:100"));
    EXPECT_FALSE(parseIdentityValue("1:2:3:4:5:6:7:8:9"));
    EXPECT_FALSE(parseIdentityValue("12ab"));
    EXPECT_FALSE(parseIdentityValue(""));

    std::string error;
    const auto pool = parseIdentityPool("nvds:0:6", "C0:FF:EE:00:00:01-C0:FF:EE:00:00:FF", error);
    ASSERT_TRUE(pool) << error;
    EXPECT_EQ(pool->first, 0xC0FFEE000001u);
    // Both ends count: 0xFF - 0x01 + 1 = 255.
    EXPECT_EQ(pool->size(), 255u);
    EXPECT_EQ(pool->valueText(pool->first), "0xc0ffee000001") << "two digits a byte, as the record keeps it";
    EXPECT_TRUE(parseIdentityPool("nvds:0:1", "0-255", error));
    EXPECT_FALSE(parseIdentityPool("nvds:0:1", "0-256", error));
    EXPECT_NE(error.find("does not fit in 1 byte"), std::string::npos) << error;
    EXPECT_FALSE(parseIdentityPool("nvds:0:4", "10-9", error));
    EXPECT_NE(error.find("FIRST is above LAST"), std::string::npos) << error;
    EXPECT_FALSE(parseIdentityPool("nvds:0:4", "10", error));
    // This range holds 2^63 - 1 values, the most a signed 64-bit count can express. The range
    // after it holds 2^64.
    EXPECT_TRUE(parseIdentityPool("nvds:0:8", "0x8000000000000001-0xFFFFFFFFFFFFFFFF", error)) << error;
    EXPECT_FALSE(parseIdentityPool("nvds:0:8", "0-0xFFFFFFFFFFFFFFFF", error)) << "more values than a record counts";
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

    // Offset 10 plus width 6 ends at 16, exactly the image's length, so this is the last offset
    // that fits.
    const IdentityPool pool{"nvds", 10, 6, 0, 0xFFFFFF};
    ASSERT_EQ(identityFitError(pool, options, *images), "");
    applyIdentity(pool, 0xC0FFEE000001u, *images);
    // The comparison starts at byte 9, one before the identity, and ends at byte 16, one after it.
    // The 0x11 at either end shows that no neighbour was touched.
    const std::uint8_t expected[] = {0x11, 0x01, 0x00, 0x00, 0xEE, 0xFF, 0xC0, 0x11};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), images->nvds.bytes.begin() + 9));
    EXPECT_TRUE(std::all_of(images->data.bytes.begin(), images->data.bytes.end(), [](auto b) { return b == 0x22; }));

    EXPECT_NE(identityFitError({"nvds", 11, 6, 0, 1}, options, *images), "") << "one byte past the image";
    // Four bytes at offset 0 would fit the data image; the refusal comes from the options, which
    // turn on the nvds download only.
    EXPECT_NE(identityFitError({"data", 0, 4, 0, 1}, options, *images).find("does not write"), std::string::npos);
}

}  // namespace
}  // namespace halyard
