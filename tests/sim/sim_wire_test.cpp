// The simulator's wire model: the pacer's bookkeeping of line time in both
// directions, and the options that turn it on.
#include "sim/sim_options.h"
#include "sim/wire_pacer.h"

#include <gtest/gtest.h>

namespace halyard::sim {
namespace {

using namespace std::chrono_literals;
const WirePacer::TimePoint t0{std::chrono::seconds(100)};

TEST(WirePacer, WireTimeIsTenBitsPerByte)
{
    struct Case {
        std::size_t count;
        std::uint32_t rate;
        std::chrono::nanoseconds expected;
    };
    const Case cases[] = {
        {1, 9600, 1'041'666ns},         // 10 / 9600 s
        {263, 921600, 2'853'732ns},     // one page frame
        {1, 1382400, 7'233ns},          // one status byte
        {1000, 0, 0ns},                 // rate unknown: not paced
    };
    for (const Case& c : cases)
        EXPECT_EQ(WirePacer::wireTime(c.count, c.rate), c.expected) << c.count << " bytes at " << c.rate;
}

TEST(WirePacer, BytesAreReceivedWhenTheirLastByteHasTravelled)
{
    WirePacer pacer;
    // 100 bytes at 10000 baud: 100 ms after they were written.
    EXPECT_EQ(pacer.receive(t0, 100, 10000), t0 + 100ms);
    // Written while those are still on the line: they queue behind them.
    EXPECT_EQ(pacer.receive(t0 + 1ms, 1, 10000), t0 + 101ms);
    // On an idle line again: counted from when they were written.
    EXPECT_EQ(pacer.receive(t0 + 200ms, 2, 10000), t0 + 202ms);
    // Unknown rate: received at once.
    EXPECT_EQ(pacer.receive(t0 + 300ms, 50, 0), t0 + 300ms);
}

TEST(WirePacer, AnswersLeaveNoFasterThanTheLine)
{
    WirePacer pacer;
    // A status byte due at once leaves after its own byte time.
    EXPECT_EQ(pacer.transmit(t0, 1, 10000), t0 + 1ms);
    // An 11-byte response ready while that byte is still going waits for it.
    EXPECT_EQ(pacer.transmit(t0 + 500us, 11, 10000), t0 + 12ms);
    // After a busy time the line is idle again: counted from when it is ready.
    EXPECT_EQ(pacer.transmit(t0 + 50ms, 1, 10000), t0 + 51ms);
    // Unknown rate: no line time at all.
    EXPECT_EQ(pacer.transmit(t0 + 60ms, 300, 0), t0 + 60ms);
}

TEST(WireOptions, WireModelAndWireRate)
{
    struct Case {
        std::vector<std::string> args;
        bool pacing;
        std::uint32_t rate;
    };
    const Case cases[] = {
        {{}, false, 0},
        {{"--wire-model"}, true, 0},
        {{"--wire-rate", "921600"}, true, 921600},
        {{"--wire-rate=1382400", "--page-program-ms", "1"}, true, 1382400},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto options = parseSimOptions(c.args, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->config.wire.pacing, c.pacing);
        EXPECT_EQ(options->config.wire.wireRate, c.rate);
    }
    std::string error;
    EXPECT_FALSE(parseSimOptions({"--wire-rate", "fast"}, error));
    EXPECT_NE(error.find("--wire-rate"), std::string::npos) << error;
}

}  // namespace
}  // namespace halyard::sim
