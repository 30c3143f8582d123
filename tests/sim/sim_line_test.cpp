// The simulated bootloader's line: rates and the baud switch, run and
// reboot, the automatic resets, busy times and the event log.
#include "sim/sim_target.h"

#include "tests/sim/sim_test_util.h"

#include <gtest/gtest.h>

namespace halyard::sim::test {
namespace {

// The target is expected near this rate after a start or a reset, before any baud switch. A 32 MHz
// crystal doubles it to 19200.
constexpr std::uint32_t kHs16 = 9600;  // handshake rate with 16 MHz

// --- Line rates ----------------------------------------------------------------

TEST(SimTarget, BytesAtTheWrongRateAreLost)
{
    TargetFixture f;
    EXPECT_EQ(f.answer({0x33}, 115200), Bytes{});
    EXPECT_EQ(f.count(SimEventKind::Garbled), 1u);
    EXPECT_EQ(f.command(0x3B, le32Bytes(0x1000), 115200), Bytes{});
    EXPECT_EQ(f.answer({0x33}, kHs16), Bytes{1});
    // The margin around 9600 is 288 baud, so the limit is 9888: 9800 is about 2.1% off and gets
    // through, while 9950 is about 3.6% off and is lost.
    EXPECT_EQ(f.answer({0x33}, 9800), Bytes{1}) << "within 3%";
    EXPECT_EQ(f.answer({0x33}, 9950), Bytes{}) << "beyond 3%";
}

TEST(SimTarget, BaudSwitchAnswersAtTheOldRateThenMoves)
{
    TargetFixture f;
    const Bytes to115200{0x2C, 0x08, 0x00, 0x00};
    const std::vector<SimChunk> chunks = f.send(frameBytes(0x34, to115200), kHs16);
    ASSERT_EQ(join(chunks), Bytes{1});
    EXPECT_TRUE(f.target.deliverable(chunks[0], kHs16));
    EXPECT_FALSE(f.target.deliverable(chunks[0], 115200)) << "a host that already moved misses it";
    // deliverable() is more than a query: the refused call above logged AnswerLost and the
    // accepted one did not, so one event is expected from two calls.
    EXPECT_EQ(f.count(SimEventKind::AnswerLost), 1u);

    EXPECT_EQ(f.answer({0x33}, kHs16), Bytes{}) << "the target has moved";
    const std::vector<SimChunk> second = f.send(frameBytes(0x34, to115200), 115200);
    ASSERT_EQ(join(second), Bytes{1});
    EXPECT_TRUE(f.target.deliverable(second[0], 115200));
}

TEST(SimTarget, BaudSwitchAndTheNextFrameInOneWriteAreJudgedByteByByte)
{
    TargetFixture f;
    Bytes both = frameBytes(0x34, {0x2C, 0x08, 0x00, 0x00});
    const Bytes next = frameBytes(0x3B, le32Bytes(0x1000));
    both.insert(both.end(), next.begin(), next.end());
    // The target moves once it has the last byte of the first frame, so the rest of the same write
    // is judged against 115200 and is lost. One status comes back instead of two.
    EXPECT_EQ(f.answer(both, kHs16), Bytes{1}) << "the second frame came at the old rate";
    // The missing answer alone could mean a lost reply; an address still at 0 shows that the
    // second frame was not carried out.
    EXPECT_EQ(f.target.registers().address, 0u);
}

TEST(SimTarget, EveryTableRowWorksAfterItsBaudSwitch)
{
    for (const Crystal crystal : {Crystal::Mhz16, Crystal::Mhz32}) {
        for (const BaudRateRow& row : kBaudRateTable) {
            SimConfig config;
            config.crystal = crystal;
            TargetFixture f(config);
            const auto payload = row.payload();
            // Sent twice: at the handshake rate to move the target, then at the rate the host
            // would use for that row. The second answer shows that the two ends agree within the
            // tolerance.
            const Bytes switchFrame = frameBytes(0x34, Bytes(payload.begin(), payload.end()));
            ASSERT_EQ(f.answer(switchFrame, handshakeRate(crystal)), Bytes{1});
            EXPECT_EQ(f.answer(switchFrame, row.hostRate(crystal)), Bytes{1})
                << row.hostRate(crystal) << " baud, crystal index " << static_cast<int>(crystal);
        }
    }
}

TEST(SimTarget, HandshakeRateFollowsTheCrystal)
{
    SimConfig config;
    config.crystal = Crystal::Mhz32;
    TargetFixture f(config);
    EXPECT_EQ(f.answer({0x33}, 9600), Bytes{});
    EXPECT_EQ(f.answer({0x33}, 19200), Bytes{1});
}

TEST(SimTarget, WithoutStrictRateEveryRateIsHeard)
{
    SimConfig config;
    config.strictRate = false;
    TargetFixture f(config);
    EXPECT_EQ(f.answer({0x33}, 115200), Bytes{1});
    const auto chunks = f.send(frameBytes(0x34, {0x2C, 0x08, 0, 0}), 1200);
    EXPECT_TRUE(f.target.deliverable(chunks.at(0), 9600));
}

TEST(SimTarget, UnknownHostRateIsNotJudgedUntilItIsKnown)
{
    TargetFixture f;
    // Rate 0 stands for unknown and is let through until a rate has been announced. After
    // hostConfigured(115200) the same 0 is read as 115200, which a target still at 9600 cannot
    // hear.
    EXPECT_EQ(f.answer({0x33}, 0), Bytes{1});
    f.target.hostConfigured(115200);
    EXPECT_EQ(f.answer({0x33}, 0), Bytes{}) << "0 means the last rate known";
}

// --- Run, reboot and resets ---------------------------------------------------

TEST(SimTarget, AfterRebootTheBootloaderHearsNothingButASyncResetsIt)
{
    TargetFixture f;
    f.target.memory().loadFlash(0x1000, Bytes{0x42});
    f.command(0x3B, le32Bytes(0x1000));
    EXPECT_EQ(f.command(0x4A), Bytes{1}) << "answered before leaving";
    EXPECT_FALSE(f.target.inBootloader());
    EXPECT_EQ(f.command(0x36), Bytes{});
    EXPECT_EQ(f.lastFrame()->outcome, FrameOutcome::Ignored);

    EXPECT_EQ(f.answer({0x33}), Bytes{}) << "the sync that resets is lost";
    EXPECT_TRUE(f.target.inBootloader());
    // A reset shows up as the last log entry with its cause. Here the sync itself was the trigger,
    // which is why a second sync is needed to get an answer.
    EXPECT_EQ(f.target.log().back().cause, ResetCause::SyncWhileApp);
    EXPECT_EQ(f.target.registers().address, 0u) << "registers cleared";
    EXPECT_EQ(f.target.flash()[0x1000], 0x42) << "flash kept";
    EXPECT_EQ(f.answer({0x33}), Bytes{1});
}

// One row of the reset table. The two setup steps run in field order, so runApp leaves the
// bootloader at whichever rate switchBaud left behind.
struct ResetCase {
    const char* what;
    bool switchBaud;     // move the target to 115200 first
    bool runApp;         // then leave the bootloader
    std::uint32_t hostRate;  // the rate the host then configures
    bool autoReset;
    bool expectReset;
};

class HostConfigures : public ::testing::TestWithParam<ResetCase> {};

TEST_P(HostConfigures, ResetsOnlyWhenANewHandshakeCannotWork)
{
    const ResetCase& c = GetParam();
    SimConfig config;
    config.autoReset = c.autoReset;
    TargetFixture f(config);
    f.command(0x3B, le32Bytes(0x1234), kHs16);
    if (c.switchBaud) {
        f.command(0x34, {0x2C, 0x08, 0, 0}, kHs16);
        f.command(0x34, {0x2C, 0x08, 0, 0}, 115200);
    }
    if (c.runApp)
        f.command(0x49, {}, c.switchBaud ? 115200 : kHs16);
    // The epoch changes with a reset, so it is read after the setup and compared after
    // hostConfigured(); a changed value means that this call caused a reset.
    const std::uint32_t epoch = f.target.epoch();
    f.target.hostConfigured(c.hostRate);
    EXPECT_EQ(f.target.epoch() != epoch, c.expectReset) << c.what;
    if (c.expectReset) {
        EXPECT_EQ(f.target.log().back().cause, ResetCause::HostHandshake);
        EXPECT_TRUE(f.target.inBootloader());
        EXPECT_EQ(f.target.registers().address, 0u);
        EXPECT_EQ(f.answer({0x33}, c.hostRate), Bytes{1}) << c.what;
    }
}

// A reset needs auto reset on, a host that comes to the handshake rate, and a target that could
// not answer there: one at 115200 or one running the application. Every row without a reset breaks
// one of these conditions.
INSTANTIATE_TEST_SUITE_P(
    Table, HostConfigures,
    ::testing::Values(ResetCase{"synced bootloader at the handshake rate", false, false, kHs16, true, false},
                      ResetCase{"target at the working rate", true, false, kHs16, true, true},
                      ResetCase{"host moves to the working rate", true, false, 115200, true, false},
                      ResetCase{"application running", false, true, kHs16, true, true},
                      ResetCase{"application running, host at another rate", false, true, 115200, true, false},
                      ResetCase{"auto reset off, target elsewhere", true, false, kHs16, false, false},
                      ResetCase{"auto reset off, application", true, true, kHs16, false, false}));

TEST(SimTarget, WithoutAutoResetASyncDoesNotWakeTheApplication)
{
    SimConfig config;
    config.autoReset = false;
    TargetFixture f(config);
    f.command(0x49);
    // With auto reset on, the first of these would reset the target and the second would be
    // answered. Sending both shows that no reset happens.
    EXPECT_EQ(f.answer({0x33, 0x33}), Bytes{});
    EXPECT_FALSE(f.target.inBootloader());
    f.target.reset();
    EXPECT_EQ(f.answer({0x33}), Bytes{1});
}

TEST(SimTarget, ResetCutsOffPendingAnswersAndReturnsToTheHandshakeRate)
{
    TargetFixture f;
    f.command(0x34, {0x2C, 0x08, 0, 0}, kHs16);
    const auto pending = f.send(frameBytes(0x3B, le32Bytes(1)), 115200);
    ASSERT_EQ(pending.size(), 1u);
    f.target.reset();
    // Both the answer and the question are at 115200, so the rate cannot be the reason for the
    // refusal; the reset in between is.
    EXPECT_FALSE(f.target.deliverable(pending[0], 115200));
    EXPECT_NEAR(f.target.uartRate(), 9600, 9600 * 0.001);
}

TEST(SimTarget, LogRecordsFramesWithTimeAndHostRate)
{
    TargetFixture f;
    f.clock.set(5000);
    const Bytes sent = frameBytes(0x3B, le32Bytes(0x1000));
    f.send(sent, kHs16);
    const SimEvent* e = f.lastFrame();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->timeMs, 5000u);
    EXPECT_EQ(e->hostRate, kHs16);
    EXPECT_EQ(e->code, 0x3B);
    EXPECT_EQ(e->bytes, sent);
    EXPECT_EQ(e->answer, Bytes{1});
    // The second argument is the time origin taken off the event's time: 5000 - 4000 gives t 1000.
    // The frame is 11 bytes, 7 of framing around a 4-byte payload with the address low byte first.
    EXPECT_EQ(toJsonLine(*e, 4000),
              "{\"t\":1000,\"event\":\"frame\",\"baud\":9600,\"code\":\"0x3B\",\"name\":\"SetAddress\","
              "\"bytes\":\"71 3B 04 00 00 00 10 00 00 D6 12\",\"outcome\":\"answered\",\"answer\":\"01\"}");
}

TEST(SimTarget, ListenerSeesEveryEventEvenWithoutTheInMemoryLog)
{
    SimConfig config;
    config.keepLog = false;
    TargetFixture f(config);
    std::vector<SimEventKind> seen;
    f.target.setListener([&seen](const SimEvent& e) { seen.push_back(e.kind); });
    // Two syncs in one write give two events, and the switch frame is reported before the rate
    // change it causes.
    f.answer({0x33, 0x33});
    f.command(0x34, {0x2C, 0x08, 0, 0});
    EXPECT_TRUE(f.target.log().empty());
    EXPECT_EQ(seen, (std::vector<SimEventKind>{SimEventKind::Sync, SimEventKind::Sync, SimEventKind::Frame,
                                              SimEventKind::RateChange}));
}

TEST(SimTarget, BusyTimesDelayTheStatusAnswer)
{
    SimConfig config;
    config.wire.pageProgramMs = 3;
    config.wire.sectorEraseMs = 40;
    config.wire.verifyMs = 7;
    TargetFixture f(config);
    // The delay grows with the sector count: 2 sectors at 40 ms make 80 ms. The clock then moves
    // past each answer so that the next delay is counted from an idle target.
    EXPECT_EQ(f.send(frameBytes(0x42, le32Bytes(2))).at(0).delayMs, 80u);
    f.clock.advance(80);
    EXPECT_EQ(f.send(frameBytes(0x45, {1})).at(0).delayMs, 3u);
    f.clock.advance(3);
    EXPECT_EQ(f.send(frameBytes(0x47)).at(0).delayMs, 7u);
    f.clock.advance(7);
    f.command(0x39, le32Bytes(0));
    EXPECT_EQ(f.send(frameBytes(0x45, {1})).at(0).delayMs, 0u) << "SRAM takes no time";
}

}  // namespace
}  // namespace halyard::sim::test
