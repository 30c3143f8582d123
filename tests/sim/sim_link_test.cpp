// The in-memory link to a simulated target: delivery in virtual time, line
// rates, closing, purging, and a whole handshake of the real command layer.
#include "sim/sim_link.h"

#include "protocol/command_channel.h"
#include "tests/sim/sim_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace halyard::sim::test {
namespace {

// Collects what the link hands over. The bytes pile up across deliveries, so a test that wants to
// see just the next answer clears them first.
struct Received : IByteSink {
    void onBytesReceived(std::span<const std::uint8_t> bytes) override { all.insert(all.end(), bytes.begin(), bytes.end()); }
    Bytes all;
};

// The members stand in the order they depend on each other: the target takes the clock and the
// link takes both, so those must be built first. Reordering them would pass on members that do not
// exist yet.
struct LinkFixture {
    explicit LinkFixture(SimConfig config = {}) : target(config, clock), link(target, clock) { link.setSink(&sink); }

    ManualClock clock;
    SimTarget target;
    SimLink link;
    Received sink;
};

TEST(SimLink, DeliversAnAnswerWhenItIsDueAndMovesTheClockThere)
{
    FaultPlan plan;
    plan.rules.push_back(*parseFaultRule("delay=40@1"));
    SimConfig config;
    config.faults = plan;
    LinkFixture f(config);
    ASSERT_TRUE(f.link.open("sim", 9600));
    const std::uint32_t start = f.clock.nowMs();
    f.link.write(frameBytes(0x3B, le32Bytes(0)));

    // The answer is due 40 ms after the write. A wait of 10 ms ends before that and uses up all
    // its time; the next wait of 100 ms stops after 30 more.
    f.link.deliverReceived(10);
    EXPECT_TRUE(f.sink.all.empty());
    EXPECT_EQ(f.clock.nowMs() - start, 10u) << "nothing due: the whole wait passes";

    f.link.deliverReceived(100);
    EXPECT_EQ(f.sink.all, Bytes{1});
    EXPECT_EQ(f.clock.nowMs() - start, 40u) << "returns as soon as the answer is there";
}

TEST(SimLink, ImmediateAnswersComeWithoutTimePassing)
{
    LinkFixture f;
    f.link.open("sim", 9600);
    const std::uint32_t start = f.clock.nowMs();
    f.link.write(Bytes{0x33});
    f.link.deliverReceived(0);
    EXPECT_EQ(f.sink.all, Bytes{1});
    EXPECT_EQ(f.clock.nowMs(), start);
}

TEST(SimLink, SplitAnswerArrivesPieceByPiece)
{
    SimConfig config;
    config.faults.rules.push_back(*parseFaultRule("split=4:3@1"));
    LinkFixture f(config);
    f.link.open("sim", 9600);
    f.link.write(frameBytes(0x36));
    f.link.deliverReceived(100);
    // The 11-byte version answer comes in pieces of 4, 4 and 3 bytes. Each call returns with the
    // first piece that falls due, although its 100 ms are not used up, so the totals are 4, 8 and
    // 11.
    EXPECT_EQ(f.sink.all.size(), 4u);
    f.link.deliverReceived(100);
    EXPECT_EQ(f.sink.all.size(), 8u);
    f.link.deliverReceived(100);
    EXPECT_EQ(f.sink.all, frameBytes(0x36, le32Bytes(0x00010203)));
}

TEST(SimLink, WritesAreRecordedWithTheOpenRate)
{
    LinkFixture f;
    f.link.open("sim", 9600);
    f.link.write(Bytes{0x33});
    f.link.open("sim", 115200);
    f.link.write(frameBytes(0x36));
    const auto writes = f.link.eventsOf(SimLink::EventKind::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].baud, 9600u);
    EXPECT_EQ(writes[1].baud, 115200u);
    EXPECT_EQ(writes[1].bytes, frameBytes(0x36));
    EXPECT_EQ(f.link.eventsOf(SimLink::EventKind::Close).size(), 1u) << "reopening closes first";
}

TEST(SimLink, AnswersAtAnotherRateThanTheHostsAreLost)
{
    LinkFixture f;
    f.link.open("sim", 115200);
    f.link.write(Bytes{0x33});
    f.link.deliverReceived(50);
    EXPECT_TRUE(f.sink.all.empty());

    // The baud switch is answered at the old rate: a host that reopens at the
    // new rate before reading it misses it.
    f.link.open("sim", 9600);
    f.link.write(frameBytes(0x34, {0x2C, 0x08, 0, 0}));
    f.link.open("sim", 115200);
    f.link.deliverReceived(50);
    EXPECT_TRUE(f.sink.all.empty());
    // The target is at 115200 since the first switch, so the repeated frame is heard and answered
    // at the rate the host now uses. The sink was still empty, so the single status byte belongs
    // to this frame.
    f.link.write(frameBytes(0x34, {0x2C, 0x08, 0, 0}));
    f.link.deliverReceived(50);
    EXPECT_EQ(f.sink.all, Bytes{1});
}

TEST(SimLink, NothingArrivesWhileClosedAndPurgeDropsWhatHasArrived)
{
    SimConfig config;
    config.faults.rules.push_back(*parseFaultRule("delay=30@2"));
    LinkFixture f(config);
    f.link.open("sim", 9600);
    f.link.write(frameBytes(0x3B, le32Bytes(0)));  // answered at once
    f.link.write(frameBytes(0x3B, le32Bytes(0)));  // answered in 30 ms
    f.link.purge();
    f.link.deliverReceived(100);
    EXPECT_EQ(f.sink.all, Bytes{1}) << "the purge took the first; the second came later";

    f.sink.all.clear();
    f.link.write(Bytes{0x33});
    // The sync's answer is already due when the port closes. It is dropped rather than held back,
    // so reopening at the same rate does not bring it up later.
    f.link.close();
    EXPECT_FALSE(f.link.isOpen());
    f.link.deliverReceived(10);
    f.link.open("sim", 9600);
    f.link.deliverReceived(10);
    EXPECT_TRUE(f.sink.all.empty());
}

TEST(SimLink, DtrResetsTheTargetOnlyWhenAskedTo)
{
    LinkFixture f;
    f.link.open("sim", 9600);
    f.link.write(frameBytes(0x49));  // leave the bootloader
    // By default, raising and dropping DTR leaves the target alone; after setResetOnDtr(true),
    // raising it brings a target that runs the application back to the bootloader.
    f.link.setDtr();
    f.link.clearDtr();
    EXPECT_FALSE(f.target.inBootloader());
    f.link.setResetOnDtr(true);
    f.link.setDtr();
    EXPECT_TRUE(f.target.inBootloader());
}

TEST(SimLink, FailedOpenLeavesItClosedWithAReason)
{
    LinkFixture f;
    f.link.failNextOpens(1, "busy");
    EXPECT_FALSE(f.link.open("sim", 9600));
    EXPECT_FALSE(f.link.isOpen());
    EXPECT_EQ(f.link.errorString(), "busy");
    EXPECT_TRUE(f.link.open("sim", 9600));
}

TEST(SimLink, RealTimeModeWaitsAndCloseFromAnotherThreadEndsTheWait)
{
    SimConfig config;
    config.faults.rules.push_back(*parseFaultRule("delay=5@1"));
    SimTarget target(config, SteadyClock::instance());
    SimLink link(target, SteadyClock::instance(), {});
    Received sink;
    link.setSink(&sink);
    link.open("sim", 9600);
    link.write(frameBytes(0x3B, le32Bytes(0)));
    link.deliverReceived(5000);
    EXPECT_EQ(sink.all, Bytes{1});

    const auto start = std::chrono::steady_clock::now();
    // The closer runs while the main thread sits in a 10-second wait. If close() did not wake that
    // wait, it would last the full 10 seconds and miss the 5-second bound; with the wake-up it
    // ends after about 20 ms.
    std::thread closer([&link] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        link.close();
    });
    link.deliverReceived(10000);
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "close must end the wait";
}

// The real command layer against the simulated target: the handshake with
// its baud switch, then a few exchanges.
struct ChannelFixture : LinkFixture {
    // The base is built first, so link and clock exist when the channel takes them; observer and
    // cancel are declared before channel for the same reason.
    explicit ChannelFixture(SimConfig config = {}) : LinkFixture(config), channel(link, clock, observer, cancel) {}

    NullObserver observer;
    std::atomic<bool> cancel{false};
    CommandChannel channel;
};

TEST(SimLinkWithChannel, HandshakeSwitchesBothSidesToTheWorkingRate)
{
    for (const Crystal crystal : {Crystal::Mhz16, Crystal::Mhz32}) {
        SimConfig config;
        config.crystal = crystal;
        ChannelFixture f(config);
        f.channel.setSettings(ConnectionSettings::fromTable("sim", crystal, 13));
        ASSERT_TRUE(f.channel.connect());
        EXPECT_EQ(f.link.baud(), kBaudRateTable[13].hostRate(crystal));
        EXPECT_TRUE(SimTarget::ratesMatch(f.target.uartRate(), f.link.baud()));

        std::uint8_t version[4];
        // With false as the last argument the answer is left for the caller, who reads the 4
        // version bytes here and the page's status further down. 0x00010203 arrives low byte
        // first, so version[0] is 0x03.
        ASSERT_TRUE(f.channel.sendCommand(0x36, nullptr, 0, false));
        ASSERT_TRUE(f.channel.readResponse(version, 4, 250));
        EXPECT_EQ(version[0], 0x03);
        const Bytes address = le32Bytes(0x1100);
        EXPECT_TRUE(f.channel.sendCommand(0x3B, address.data(), 4, true));
        const Bytes page(256, 0x5A);
        ASSERT_TRUE(f.channel.sendCommand(0x45, page.data(), page.size(), false));
        EXPECT_TRUE(f.channel.waitStatus(3, 2500));
        EXPECT_EQ(f.target.flash()[0x1100 + 255], 0x5A);
    }
}

TEST(SimLinkWithChannel, HandshakeWaitsForTheTargetAndRecoversFromALostBaudSwitch)
{
    // 30 unanswered syncs, then all three tries of the second baud switch
    // lost: the host syncs again at the working rate and switches again.
    SimConfig config;
    config.faults.answerAfterSyncs = 30;
    // The rule starts at the second 0x34 frame and holds for three: frame 1 is answered, 2 to 4
    // are dropped, and a later one gets through.
    config.faults.rules.push_back(*parseFaultRule("drop@0x34#2x3"));
    ChannelFixture f(config);
    f.channel.setSettings(ConnectionSettings::fromTable("sim", Crystal::Mhz16, 8));
    ASSERT_TRUE(f.channel.connect());
    EXPECT_EQ(f.link.baud(), 115200u);
}

TEST(SimLinkWithChannel, SilentTargetTimesOutInVirtualTime)
{
    SimConfig config;
    config.faults.silentToSync = true;
    ChannelFixture f(config);
    f.channel.setSettings(ConnectionSettings::fromTable("sim", Crystal::Mhz16, 8));
    const std::uint32_t start = f.clock.nowMs();
    EXPECT_FALSE(f.channel.connect());
    // The waits move the manual clock, so the full handshake limit passes without the test itself
    // taking that long. The bound is a minimum, because the last wait may run past the limit.
    EXPECT_GE(f.clock.nowMs() - start, kHandshakeLimitMs);
}

}  // namespace
}  // namespace halyard::sim::test
