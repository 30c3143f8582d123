// The application's erase plan, and the OTA header layout.
#include "protocol/crc16.h"
#include "operation/isp_operation.h"

#include <gtest/gtest.h>

namespace halyard {
namespace {

// Feeds option and image combinations to applicationErasePlan and compares whole lists of erase
// groups, each a start address and a count of 4 KiB sectors. PlanCase carries the inputs and the
// expected list, and the one test body copies them into the options and the image. A separate test
// pins the 16 header bytes built from an image's length and CRC.
struct PlanCase {
    const char* name;
    bool nvds;
    bool ota;
    std::uint32_t appAddress;
    std::uint32_t length;
    std::uint8_t otaSectors;
    std::vector<EraseGroup> plan;
};

class ErasePlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(ErasePlanTest, Plan)
{
    const PlanCase& c = GetParam();
    OperationOptions o;
    o.downloadNvds = c.nvds;
    o.ota = c.ota;
    o.appAddress = c.appAddress;
    auto app = std::make_unique<AppImage>();
    app->length = c.length;
    app->otaSectorCount = c.otaSectors;
    EXPECT_EQ(applicationErasePlan(o, *app), c.plan);
}

// The base plan ends at 0x10000, and sectors beyond it follow as groups of one. For
// full_64k_at_1100 the image ends at 0x1100 + 0x10000 = 0x11100, so 0x10000 and 0x11000 are added.
// OTA plans count three sectors ahead of the application: 13 + 3 = 16, which is 15 plus one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErasePlanTest,
    testing::Values(
        PlanCase{"plain", false, false, 0x1100, 600, 0, {{0x1000, 15}}},
        PlanCase{"nvds", true, false, 0x1100, 600, 0, {{0x0, 15}, {0xF000, 1}}},
        PlanCase{"nvds_wins_over_ota", true, true, 0x4000, 0x2340, 3, {{0x0, 15}, {0xF000, 1}}},
        PlanCase{"ota_10_sectors", false, true, 0x4000, 0xA000, 10, {{0x1000, 13}}},
        PlanCase{"ota_12_sectors", false, true, 0x4000, 0xC000, 12, {{0x1000, 15}}},
        PlanCase{"ota_13_sectors", false, true, 0x4000, 0xD000, 13, {{0x1000, 15}, {0x10000, 1}}},
        PlanCase{"ota_16_sectors", false, true, 0x4000, 0x10000, 16,
                 {{0x1000, 15}, {0x10000, 1}, {0x11000, 1}, {0x12000, 1}, {0x13000, 1}}},
        // Applications reaching past 0x10000 get their further sectors erased.
        PlanCase{"full_64k_at_1100", false, false, 0x1100, 0x10000, 0, {{0x1000, 15}, {0x10000, 1}, {0x11000, 1}}},
        PlanCase{"ends_at_10000", false, false, 0x1100, 0x10000 - 0x1100, 0, {{0x1000, 15}}},
        PlanCase{"one_past_10000", false, false, 0x1100, 0x10000 - 0x1100 + 4, 0, {{0x1000, 15}, {0x10000, 1}}},
        PlanCase{"high_address", false, false, 0xF000, 0x2800, 0, {{0x1000, 15}, {0x10000, 1}, {0x11000, 1}}},
        PlanCase{"nvds_and_big_app", true, false, 0x1100, 0xF000, 0, {{0x0, 15}, {0xF000, 1}, {0x10000, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// After the four leading bytes come little-endian words: 0x4000, the length 0x2340 as 40 23 00 00,
// and the CRC widened to 32 bits.
TEST(OtaHeader, LayoutForA0x2340ByteImage)
{
    auto app = std::make_unique<AppImage>();
    app->length = 0x2340;
    app->crc = 0xBEEF;
    const auto h = otaHeader(*app);
    const std::array<std::uint8_t, 16> expected{0x55, 0xAA, 0xAA, 0x55, 0x00, 0x40, 0x00, 0x00,
                                                0x40, 0x23, 0x00, 0x00, 0xEF, 0xBE, 0x00, 0x00};
    EXPECT_EQ(h, expected);
}

}  // namespace
}  // namespace halyard
