// The simulated target in a production fixture: boards taken out and put in,
// and a started application that keeps running whatever the host does.
#include "protocol/command_channel.h"
#include "sim/sim_link.h"
#include "tests/sim/sim_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halyard::sim::test {
namespace {

constexpr std::uint32_t kHs16 = 9600;  // handshake rate with 16 MHz
// Payload of the 0x34 command that asks for the new rate. The same bytes are sent at both rates.
const Bytes kTo115200{0x2C, 0x08, 0x00, 0x00};

// The default models a fixture. Passing false gives the bench behaviour for comparison.
SimConfig fixtureConfig(bool fixture = true)
{
    SimConfig config;
    config.fixture = fixture;
    return config;
}

// Moves the target to 115200 baud, as a host's handshake does.
void switchTo115200(TargetFixture& f)
{
    // The first command is sent at the old rate and the second at the new one. The second answer
    // proves that the target has really switched, because it would not understand the frame at
    // another rate.
    ASSERT_EQ(f.command(0x34, kTo115200, kHs16), Bytes{1});
    ASSERT_EQ(f.command(0x34, kTo115200, 115200), Bytes{1});
}

TEST(SimFixture, WithoutABoardNothingAnswersAndAnswersUnderWayAreLost)
{
    TargetFixture f(fixtureConfig());
    EXPECT_TRUE(f.target.boardPresent());
    EXPECT_EQ(f.target.boardNumber(), 1u);
    // Uses send to keep the answer as a chunk not yet delivered, which can then be tested against
    // the removal.
    const std::vector<SimChunk> underWay = f.send({0x33}, kHs16);
    ASSERT_EQ(join(underWay), Bytes{1});

    f.target.removeBoard();
    EXPECT_FALSE(f.target.boardPresent());
    // The chunk was made by a board that is no longer there, so it must not reach the host even at
    // the right rate.
    EXPECT_FALSE(f.target.deliverable(underWay.front(), kHs16));
    // Taken after the removal, so that only a reset caused by the two host actions below would
    // change it.
    const std::uint32_t epoch = f.target.epoch();
    EXPECT_EQ(f.answer({0x33, 0x33}, kHs16), Bytes{});
    EXPECT_EQ(f.command(0x36, {}, kHs16), Bytes{});
    f.target.hostConfigured(kHs16);
    f.target.dtrPulse();
    EXPECT_EQ(f.target.epoch(), epoch) << "no board, no reset";

    // The DTR pulse came after the host's configuration, so finding the latter at the end shows
    // that the pulse left no event.
    const SimEvent& last = f.target.log().back();
    EXPECT_EQ(last.kind, SimEventKind::HostConfigured);
    const auto lost = std::find_if(f.target.log().begin(), f.target.log().end(),
                                   [](const SimEvent& e) { return e.kind == SimEventKind::NoBoard; });
    ASSERT_NE(lost, f.target.log().end());
    // Two sync bytes and one whole frame were sent in separate calls and still make up one event.
    EXPECT_EQ(lost->count, 2u + frameBytes(0x36).size()) << "the lost bytes are counted together";
    EXPECT_EQ(f.count(SimEventKind::BoardRemoved), 1u);
    f.target.removeBoard();
    EXPECT_EQ(f.count(SimEventKind::BoardRemoved), 1u) << "nothing more to take out";
}

TEST(SimFixture, InsertedBoardIsAFreshChipInItsBootloaderAtTheHandshakeRate)
{
    // The first board gets a flash byte, an address and a changed rate, so each check on the new
    // board has something that could have leaked through.
    TargetFixture f(fixtureConfig());
    f.target.memory().loadFlash(0x1000, Bytes{0x42});
    f.command(0x3B, le32Bytes(0x2000), kHs16);
    switchTo115200(f);
    // Makes sure the rate really moved. Otherwise the later check for the handshake rate would
    // prove nothing.
    ASSERT_FALSE(SimTarget::ratesMatch(f.target.uartRate(), kHs16));

    const Bytes image{0x11, 0x22, 0x33, 0x44};
    f.target.removeBoard();
    ASSERT_TRUE(f.target.insertBoard(image));
    EXPECT_TRUE(f.target.boardPresent());
    EXPECT_EQ(f.target.boardNumber(), 2u);
    EXPECT_TRUE(f.target.inBootloader());
    EXPECT_TRUE(SimTarget::ratesMatch(f.target.uartRate(), kHs16));
    EXPECT_EQ(f.target.registers().address, 0u);
    const auto flash = f.target.flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // Starts behind the four bytes of the image. The rest must be erased, including 0x1000 where
    // the first board held 0x42.
    EXPECT_TRUE(std::all_of(flash.begin() + 4, flash.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "the first board's bytes are not on the new one";

    const auto& log = f.target.log();
    // Guards the index of the last entry but one. Insertion is logged first and the power-on reset
    // after it.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].kind, SimEventKind::BoardInserted);
    EXPECT_EQ(log[log.size() - 2].value, 2u);
    EXPECT_EQ(log.back().kind, SimEventKind::Reset);
    EXPECT_EQ(log.back().cause, ResetCause::PowerOn);
    EXPECT_EQ(f.answer({0x33}, kHs16), Bytes{1});
    EXPECT_EQ(f.command(0x36, {}, kHs16), frameBytes(0x36, le32Bytes(0x00010203)));

    // A board is put in while another is still there: the old one goes.
    ASSERT_TRUE(f.target.insertBoard());
    EXPECT_EQ(f.target.boardNumber(), 3u);
    // The previous image began with 0x11, so 0xFF shows that a board inserted without an image
    // starts erased.
    EXPECT_EQ(f.target.flash()[0], 0xFF);

    // One byte more than the flash holds, which is the smallest image that must be refused.
    const Bytes tooBig(f.target.config().flashSize + 1, 0);
    EXPECT_FALSE(f.target.insertBoard(tooBig));
    EXPECT_EQ(f.target.boardNumber(), 3u) << "a board that cannot be made changes nothing";
}

TEST(SimFixture, FaultCountsRunOnAcrossBoards)
{
    SimConfig config = fixtureConfig();
    // Hits only the second 0x36 frame. If the count restarted with the new board, its first such
    // frame would be number 1 and would be answered.
    config.faults.rules.push_back(*parseFaultRule("drop@0x36#2"));
    TargetFixture f(config);
    EXPECT_EQ(f.command(0x36, {}, kHs16).size(), 11u);
    ASSERT_TRUE(f.target.insertBoard());
    EXPECT_EQ(f.command(0x36, {}, kHs16), Bytes{}) << "the second ReadVersion of the session, on board 2";
    EXPECT_EQ(f.command(0x36, {}, kHs16).size(), 11u);
}

// What brings a started board's bootloader back, with and without a fixture.
enum class Stimulus { SyncByte, HostHandshake, DtrPulse, Reset, NewBoard };

struct StartedCase {
    // Shown in failure messages to tell the rows apart.
    const char* what;
    Stimulus stimulus;
    bool fixture;
    // Whether the bootloader should be running after the stimulus. If not, the test also checks
    // that the application ignores frames.
    bool expectBootloader;
};

class StartedApplication : public ::testing::TestWithParam<StartedCase> {};

TEST_P(StartedApplication, KeepsRunningInAFixtureUntilResetOrANewBoard)
{
    const StartedCase& c = GetParam();
    // The target and the link are built on the objects before them, so clock, target and link must
    // be declared in this order.
    ManualClock clock;
    SimTarget target(fixtureConfig(c.fixture), clock);
    SimLink link(target, clock);
    // Lets a DTR pulse on the link act on the target. Without it the bench row for DTR would not
    // see a reset.
    link.setResetOnDtr(true);
    // Does the handshake by hand: the rate command at 9600, the port opened again at 115200, and
    // the command repeated there.
    ASSERT_TRUE(link.open("sim", kHs16));
    link.write(frameBytes(0x34, kTo115200));
    ASSERT_TRUE(link.open("sim", 115200));
    link.write(frameBytes(0x34, kTo115200));
    link.write(frameBytes(0x49));  // RunApp
    link.deliverReceived(0);
    // The stimulus says something only if the application is running, so the test stops here
    // otherwise.
    ASSERT_FALSE(target.inBootloader());

    switch (c.stimulus) {
    case Stimulus::SyncByte: link.write(Bytes{0x33}); break;
    case Stimulus::HostHandshake: link.open("sim", kHs16); break;
    case Stimulus::DtrPulse:
        link.setDtr();
        link.clearDtr();
        break;
    case Stimulus::Reset: target.reset(); break;
    case Stimulus::NewBoard: target.insertBoard(); break;
    }
    EXPECT_EQ(target.inBootloader(), c.expectBootloader) << c.what;
    if (!c.expectBootloader) {
        // The handshake row has left the link at 9600, so the rate is set again for all rows. At
        // the wrong rate the frame would not be recognised, and its outcome would not be Ignored.
        link.open("sim", 115200);  // the application's rate: the frame is heard, and ignored
        link.write(frameBytes(0x36));
        EXPECT_EQ(target.log().back().outcome, FrameOutcome::Ignored) << c.what;
    }
}

// The first three stimuli appear in both settings with opposite results. A sync byte, for example,
// leaves the application running in a fixture and brings the bootloader back on a bench.
INSTANTIATE_TEST_SUITE_P(
    SimFixture, StartedApplication,
    ::testing::Values(StartedCase{"sync byte in a fixture", Stimulus::SyncByte, true, false},
                      StartedCase{"new handshake in a fixture", Stimulus::HostHandshake, true, false},
                      StartedCase{"DTR pulse in a fixture", Stimulus::DtrPulse, true, false},
                      StartedCase{"reset in a fixture", Stimulus::Reset, true, true},
                      StartedCase{"new board in a fixture", Stimulus::NewBoard, true, true},
                      StartedCase{"sync byte on a bench", Stimulus::SyncByte, false, true},
                      StartedCase{"new handshake on a bench", Stimulus::HostHandshake, false, true},
                      StartedCase{"DTR pulse on a bench", Stimulus::DtrPulse, false, true}));

TEST(SimFixture, BootloaderLeftAtTheWorkingRateStillResetsForANewHandshake)
{
    // A run that failed after the baud switch: the operator's retry finds a
    // bootloader again, fixture or not.
    TargetFixture f(fixtureConfig());
    switchTo115200(f);
    const std::uint32_t epoch = f.target.epoch();
    f.target.hostConfigured(kHs16);
    // The epoch changes with a reset. The sync answer at 9600 then shows that the target also
    // returned to the handshake rate.
    EXPECT_NE(f.target.epoch(), epoch);
    EXPECT_EQ(f.answer({0x33}, kHs16), Bytes{1});
}

// The host's command layer against a fixture: each board is found once, a
// started one is not found again, and an empty fixture answers nothing.
TEST(SimFixture, HandshakeFindsEachNewBoardOnceAndNothingElse)
{
    for (const bool fixture : {true, false}) {
        SCOPED_TRACE(fixture ? "fixture" : "bench");
        ManualClock clock;
        SimTarget target(fixtureConfig(fixture), clock);
        SimLink link(target, clock);
        NullObserver observer;
        // Stays false throughout, so a failed connect comes from the target's silence and not from
        // a cancellation.
        std::atomic<bool> cancel{false};
        CommandChannel channel(link, clock, observer, cancel);
        channel.setSettings(ConnectionSettings::fromTable("sim", Crystal::Mhz16, 8));

        ASSERT_TRUE(channel.connect());
        ASSERT_TRUE(channel.sendCommand(0x49, nullptr, 0, true));  // RunApp
        channel.close();
        EXPECT_EQ(channel.connect(), !fixture) << "a started board answers again only on a bench";
        channel.close();
        // The rest takes boards out and puts them in, which belongs to the fixture only.
        if (!fixture)
            continue;

        target.removeBoard();
        // The clock is simulated, so the handshake limit passes without real waiting. The
        // difference shows that the channel kept trying for the full time and did not give up
        // early.
        const std::uint32_t start = clock.nowMs();
        EXPECT_FALSE(channel.connect());
        EXPECT_GE(clock.nowMs() - start, kHandshakeLimitMs);
        channel.close();

        target.insertBoard();
        ASSERT_TRUE(channel.connect());
        // The connection begins at the handshake rate, so 115200 here means that the baud switch
        // was completed with the new board.
        EXPECT_EQ(link.baud(), 115200u);
        std::uint8_t version[4];
        // The command and its answer are separate steps here: the frame is sent first, and its
        // four data bytes are collected by the read that follows.
        ASSERT_TRUE(channel.sendCommand(0x36, nullptr, 0, false));
        EXPECT_TRUE(channel.readResponse(version, 4, 250));
    }
}

}  // namespace
}  // namespace halyard::sim::test
