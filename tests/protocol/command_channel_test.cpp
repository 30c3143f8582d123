// The command layer against a scripted link on a fake clock: attempt counts,
// acceptance windows, leftover status codes, response reads and the
// connection handshake with its DTR pattern, baud switch, time limit and cancel.
#include "protocol/command_channel.h"
#include "protocol/messages.h"
#include "tests/support/recording_observer.h"
#include "tests/support/scripted_link.h"

#include "tests/support/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace halyard {
namespace {

using test::FakeClock;
using test::RecordingObserver;
using test::ScriptedLink;
using test::Bytes;
using Kind = ScriptedLink::EventKind;

using test::frameBytes;

// The channel sends each sync byte in a write of its own, so counting such writes counts sync
// bytes.
bool isSync(const Bytes& w) { return w.size() == 1 && w[0] == kSyncByte; }
// Seven bytes is the shortest write taken for a frame, which also keeps the index reads within
// bounds for a lone sync byte.
bool isFrame(const Bytes& w, std::uint8_t code) { return w.size() >= 7 && w[0] == 0x71 && w[1] == code; }

// Each test gets its own clock, link, observer, cancel flag and channel. Time moves only on the
// fake clock, so the tests can compare milliseconds exactly and a 20 s timeout costs no real
// waiting.
class ChannelTest : public testing::Test {
protected:
    ChannelTest() : link(clock), channel(link, clock, observer, cancel)
    {
        // Entry 8 of the rate table is 115200 baud at 16 MHz, the working rate that most
        // connection tests expect.
        channel.setSettings(ConnectionSettings::fromTable("ttyTEST0", Crystal::Mhz16, 8));
    }

    // Opens the port without a handshake, and nothing is written by it, so the command tests can
    // count writes from zero. A failed ASSERT here leaves only this helper; the test itself goes
    // on.
    void openPort() { ASSERT_TRUE(channel.openAndStart(115200)); }

    // The order of these members matters: C++ initialises them as declared, and the link needs the
    // clock while the channel needs all four before it.
    FakeClock clock;
    ScriptedLink link;
    RecordingObserver observer;
    std::atomic<bool> cancel{false};
    CommandChannel channel;
};

// ---- sendCommand ----

TEST_F(ChannelTest, AcceptedOnSecondAttemptSendsTwoIdenticalFrames)
{
    openPort();
    int frames = 0;
    // The responder runs on each write and queues its reply for the given number of milliseconds
    // later. Here the first frame stays unanswered, so only a repeat can succeed.
    link.setResponder([&](ScriptedLink& l, const Bytes&) {
        if (++frames == 2)
            l.reply({0x01}, 60);
    });
    const Bytes payload{0x00, 0x10, 0x00, 0x00};
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_TRUE(channel.sendCommand(0x3B, payload.data(), payload.size(), true));
    const auto writes = link.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], frameBytes(0x3B, payload));
    EXPECT_EQ(writes[1], writes[0]);
    // The second frame follows the first acceptance window; the answer ends the wait at once.
    const auto w = link.eventsOf(Kind::Write);
    // A wait gives up only once its limit has passed, so a 100 ms window ends after 101 ms at the
    // earliest; the upper bound leaves 2 ms for polling.
    EXPECT_GE(w[1].timeMs - w[0].timeMs, 101u);
    EXPECT_LE(w[1].timeMs - w[0].timeMs, 103u);
    // The answer was queued 60 ms after the second frame, and the call must return then instead of
    // sitting out the window.
    EXPECT_EQ(clock.nowMs() - w[1].timeMs, 60u);
    EXPECT_LT(clock.nowMs() - t0, 200u);
}

TEST_F(ChannelTest, SilentTargetGetsThreeFramesAboutAWindowApart)
{
    openPort();
    // The temporary Bytes lives until the end of the full expression, so its pointer stays valid
    // for the whole call, repeats included.
    EXPECT_FALSE(channel.sendCommand(0x39, Bytes{1}.data(), 1, true));
    const auto w = link.eventsOf(Kind::Write);
    ASSERT_EQ(w.size(), 3u);
    for (std::size_t i = 1; i < w.size(); ++i) {
        EXPECT_GE(w[i].timeMs - w[i - 1].timeMs, 101u);
        EXPECT_LE(w[i].timeMs - w[i - 1].timeMs, 103u);
        EXPECT_EQ(w[i].bytes, w[0].bytes);
    }
    // A command that fails this way is reported through the return value alone; telling the user
    // is left to the caller.
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(ChannelTest, WithoutAcceptanceWaitOneFrameAndNoTimePasses)
{
    openPort();
    const std::uint32_t t0 = clock.nowMs();
    // The result is true once the frame is written; whatever the target answers is left for a
    // later waitStatus or readResponse.
    EXPECT_TRUE(channel.sendCommand(0x47, nullptr, 0, false));
    EXPECT_EQ(link.writes().size(), 1u);
    EXPECT_EQ(clock.nowMs(), t0);
}

TEST_F(ChannelTest, LeftoverAcceptedStatusSatisfiesTheNextWaitAtOnce)
{
    openPort();
    // Feeding the decoder directly stands for an accepted status that came in after an earlier
    // command. The next command still sends its frame but takes this status as its answer, without
    // any time passing.
    channel.decoder().feed(0x01);
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_TRUE(channel.sendCommand(0x4A, nullptr, 0, true));
    EXPECT_EQ(link.writes().size(), 1u);
    EXPECT_EQ(clock.nowMs(), t0);
    // Taking a status clears it, so one answer cannot satisfy two waits.
    EXPECT_EQ(channel.decoder().statusCode(), 0);
}

TEST_F(ChannelTest, OnlyStatusOneEndsTheAcceptanceWait)
{
    openPort();
    // Every frame gets status 3 after 5 ms. That is an answer but not an acceptance, so all three
    // attempts are used up.
    link.setResponder([](ScriptedLink& l, const Bytes&) { l.reply({0x03}, 5); });
    EXPECT_FALSE(channel.sendCommand(0x3B, Bytes{0, 0, 0, 0}.data(), 4, true));
    EXPECT_EQ(link.writes().size(), 3u);
}

TEST_F(ChannelTest, OversizedPayloadIsRefusedWithoutWriting)
{
    openPort();
    Bytes big(294, 0);
    // Without the acceptance wait a written frame would return true, so false can only come from
    // the payload's size.
    EXPECT_FALSE(channel.sendCommand(0x45, big.data(), big.size(), false));
    EXPECT_TRUE(link.writes().empty());
}

// ---- waitStatus / readResponse ----

TEST_F(ChannelTest, WaitStatusWithOtherPendingCodeTimesOutAndKeepsIt)
{
    openPort();
    // A status other than the awaited one neither ends the wait nor is lost: code 1 is still there
    // afterwards for a wait that asks for it.
    channel.decoder().feed(0x01);
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_FALSE(channel.waitStatus(3, 250));
    const std::uint32_t waited = clock.nowMs() - t0;
    EXPECT_GE(waited, 251u);
    EXPECT_LE(waited, 253u);
    EXPECT_EQ(channel.decoder().statusCode(), 1);
}

TEST_F(ChannelTest, WaitStatusEndsWhenTheStatusArrives)
{
    openPort();
    link.setResponder([](ScriptedLink& l, const Bytes&) { l.reply({0x03}, 37); });
    // Sent without the acceptance wait, which would not take status 3 and would repeat the frame.
    // No time passes in the call, so waitStatus sees the full 37 ms.
    ASSERT_TRUE(channel.sendCommand(0x45, Bytes(256, 0xA5).data(), 256, false));
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_TRUE(channel.waitStatus(3, 2500));
    EXPECT_EQ(clock.nowMs() - t0, 37u);
    EXPECT_EQ(channel.decoder().statusCode(), 0);
}

TEST_F(ChannelTest, StatusArrivingJustInsideTheLimitCounts)
{
    openPort();
    link.setResponder([](ScriptedLink& l, const Bytes&) { l.reply({0x03}, 250); });
    ASSERT_TRUE(channel.sendCommand(0x48, nullptr, 0, false));
    // The status is due at exactly 250 ms and still counts: a limit includes its last millisecond.
    EXPECT_TRUE(channel.waitStatus(3, 250));
}

struct ReadCase {
    const char* name;
    Bytes reply;            // what the target sends
    std::uint32_t delayMs;  // when
    std::size_t length;     // what the host expects
    bool ok;
};

// Adds a parameter to the ChannelTest fixture, so each case runs with a fresh link and clock.
class ReadResponseTest : public ChannelTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadResponseTest, Reads)
{
    const ReadCase& c = GetParam();
    openPort();
    link.setResponder([&](ScriptedLink& l, const Bytes&) {
        // An empty reply in the table means a silent target, so nothing is queued for it.
        if (!c.reply.empty())
            l.reply(c.reply, c.delayMs);
    });
    // No acceptance wait here: readResponse alone then uses the time, and the delays in the table
    // are measured against its 500 ms.
    ASSERT_TRUE(channel.sendCommand(0x36, nullptr, 0, false));
    Bytes out(c.length, 0);
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_EQ(channel.readResponse(out.data(), c.length, 500), c.ok);
    if (c.ok) {
        // The payload starts after the first five bytes of the frame, and only that part may reach
        // the caller's buffer.
        EXPECT_EQ(out, Bytes(c.reply.begin() + 5, c.reply.begin() + 5 + static_cast<std::ptrdiff_t>(c.length)));
    }
    if (c.reply.empty()) {
        // A silent target must be given the whole limit; returning early would lose slow answers.
        EXPECT_GE(clock.nowMs() - t0, 501u);
    }
}

// The refused frames differ in one respect each: six_for_four is intact but longer than expected,
// bad_crc has its last byte inverted, and too_late comes just after the limit. at_the_limit
// arrives at 500 ms and is still read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadResponseTest,
    testing::Values(ReadCase{"four_bytes", frameBytes(0x36, {0x03, 0x02, 0x01, 0x00}), 20, 4, true},
                    ReadCase{"six_for_four", frameBytes(0x36, {1, 2, 3, 4, 5, 6}), 20, 4, false},
                    ReadCase{"bad_crc", [] {
                                 Bytes b = frameBytes(0x36, {1, 2, 3, 4});
                                 b.back() ^= 0xFF;
                                 return b;
                             }(), 10, 4, false},
                    ReadCase{"at_the_limit", frameBytes(0x36, {9, 9, 9, 9}), 500, 4, true},
                    ReadCase{"too_late", frameBytes(0x36, {9, 9, 9, 9}), 503, 4, false},
                    ReadCase{"nothing", {}, 0, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, ResponseSplitIntoDelayedChunksIsAssembled)
{
    openPort();
    Bytes payload(256);
    // Each byte value occurs once, so a lost, doubled or swapped chunk shows in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i);
    const Bytes frame = frameBytes(0x46, payload);
    link.setResponder([&](ScriptedLink& l, const Bytes&) {
        // The frame goes out as six chunks, due at 10, 40, 70, 100, 130 and 160 ms. None of them
        // is a whole frame, so the decoder has to keep its state between reads.
        for (std::size_t off = 0, n = 0; off < frame.size(); off += 50, ++n)
            l.reply(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(off),
                          frame.begin() + static_cast<std::ptrdiff_t>(std::min(off + 50, frame.size()))),
                    static_cast<std::uint32_t>(10 + 30 * n));
    });
    ASSERT_TRUE(channel.sendCommand(0x46, Bytes{0, 1, 0, 0}.data(), 4, false));
    Bytes out(256);
    EXPECT_TRUE(channel.readResponse(out.data(), 256, 500));
    EXPECT_EQ(out, payload);
}

// ---- openAndStart ----

TEST_F(ChannelTest, OpenFailureShowsTheMessageOnceWithTheReason)
{
    // Only the next open fails. The reason is expected in the message's detail, apart from the
    // fixed text.
    link.failNextOpens(1, "Permission denied");
    EXPECT_FALSE(channel.openAndStart(9600));
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0].text, "Open COM Port Failed!");
    EXPECT_EQ(observer.messages[0].detail, "Permission denied");
    EXPECT_FALSE(link.isOpen());
}

// ---- connect ----

// A bootloader that answers the n-th sync byte and accepts baud switches.
struct TargetScript {
    int answerSyncNumber = 1;        // 0: never
    int rejectBaudSwitches = 0;      // first k 0x34 frames get no answer
    // When set, the flag is raised on sync byte number cancelAt, before any reply to it, so a test
    // can cancel at an exact point of the handshake. Null means no cancel.
    std::atomic<bool>* cancelAfterSyncs = nullptr;
    int cancelAt = 0;

    // Counted over the whole test, not per connection. Tests pass the responder as a lambda that
    // refers to this object, so that they can read the counts afterwards.
    int syncs = 0;
    int switches = 0;

    void operator()(ScriptedLink& l, const Bytes& w)
    {
        if (isSync(w)) {
            ++syncs;
            if (cancelAfterSyncs && syncs == cancelAt)
                cancelAfterSyncs->store(true);
            // Every sync byte from that number on is answered, so a handshake that has to sync
            // again finds the target at once.
            if (answerSyncNumber != 0 && syncs >= answerSyncNumber)
                l.reply({0x01}, 2);
        } else if (isFrame(w, kCmdSetBaudRate)) {
            // This counts frames, not exchanges. A command is tried three times, so rejecting 3
            // frames fails exactly one switch.
            if (++switches > rejectBaudSwitches)
                l.reply({0x01}, 3);
        }
    }
};

TEST_F(ChannelTest, HandshakeRateFollowsTheCrystal)
{
    for (Crystal crystal : {Crystal::Mhz16, Crystal::Mhz32}) {
        // A link, clock and channel for each crystal, because the events of the first connection
        // would otherwise be counted in the second.
        FakeClock c;
        ScriptedLink l(c);
        RecordingObserver o;
        CommandChannel ch(l, c, o, cancel);
        auto s = ConnectionSettings::fromTable("ttyTEST0", crystal, 13);
        ch.setSettings(s);
        TargetScript target;
        l.setResponder([&](ScriptedLink& link, const Bytes& w) { target(link, w); });
        ASSERT_TRUE(ch.connect());
        const auto opens = l.eventsOf(Kind::Open);
        ASSERT_EQ(opens.size(), 2u);
        // The first open uses the handshake rate and the second the working rate. For table entry
        // 13 the faster crystal doubles both: 9600 to 19200 and 460800 to 921600.
        EXPECT_EQ(opens[0].baud, crystal == Crystal::Mhz32 ? 19200u : 9600u);
        EXPECT_EQ(opens[1].baud, crystal == Crystal::Mhz32 ? 921600u : 460800u);
        EXPECT_EQ(l.portName(), "ttyTEST0");
    }
}

TEST_F(ChannelTest, HandshakeSendsTheBaudSwitchBeforeAndAfterTheRateChange)
{
    TargetScript target;
    target.answerSyncNumber = 3;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) { target(l, w); });
    ASSERT_TRUE(channel.connect());

    // Exactly: open 9600, DTR pulse, 3 syncs, 0x34 at 9600, reopen at 115200, 0x34.
    std::vector<std::string> seq;
    // All events are turned into one list of texts and compared as a whole, so an additional
    // write, purge or reopen fails as surely as a missing one.
    for (const auto& e : link.events()) {
        switch (e.kind) {
        case Kind::Open: seq.push_back("open " + std::to_string(e.baud)); break;
        case Kind::Close: seq.push_back("close"); break;
        case Kind::SetDtr: seq.push_back("dtr+"); break;
        case Kind::ClearDtr: seq.push_back("dtr-"); break;
        case Kind::Purge: seq.push_back("purge"); break;
        case Kind::Write:
            seq.push_back(isSync(e.bytes) ? "sync"
                                          : "0x34@" + std::to_string(e.baud));
            break;
        }
    }
    const std::vector<std::string> expected{"open 9600", "dtr+",       "purge", "dtr-",        "sync",
                                            "sync",      "sync",       "0x34@9600", "close", "open 115200",
                                            "0x34@115200"};
    EXPECT_EQ(seq, expected);
    // The same frame is sent at both rates. The loop below compares every write that is not a sync
    // byte with it, which the list above does not: it labels all of those 0x34.
    const Bytes switchFrame = frameBytes(0x34, {0x2C, 0x08, 0x00, 0x00});
    for (const auto& w : link.writes()) {
        if (!isSync(w)) {
            EXPECT_EQ(w, switchFrame);
        }
    }
    // The pulse steps are 10 ms apart, and sync bytes 10 ms apart when unanswered.
    const auto dtrOn = link.eventsOf(Kind::SetDtr)[0].timeMs;
    // Counted from DTR going on: purge at 10 ms, DTR off at 20, first sync byte at 30 and the
    // second at 40. The purge comes before the sync bytes, so it cannot drop an answer to one.
    EXPECT_EQ(link.eventsOf(Kind::Purge)[0].timeMs - dtrOn, 10u);
    EXPECT_EQ(link.eventsOf(Kind::ClearDtr)[0].timeMs - dtrOn, 20u);
    const auto w = link.eventsOf(Kind::Write);
    EXPECT_EQ(w[0].timeMs - dtrOn, 30u);
    EXPECT_EQ(w[1].timeMs - w[0].timeMs, 10u);
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(ChannelTest, SilentTargetPulsesDtrEveryTwentyOneSyncsAndTimesOutOnce)
{
    TargetScript target;
    target.answerSyncNumber = 0;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) { target(l, w); });
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_FALSE(channel.connect());
    const std::uint32_t took = clock.nowMs() - t0;
    // The limit is 20 s from the call, with 50 ms for the step in progress when it runs out.
    EXPECT_GE(took, 20000u);
    EXPECT_LE(took, 20050u);
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0].text,
              "Connection is timed out!\n\nTips: After press the \"Start\" button, please reset the target to "
              "establish a connection!");

    // Between two DTR pulses exactly 21 sync bytes; a pulse before the first.
    int syncsSincePulse = -1;
    int pulses = 0;
    for (const auto& e : link.events()) {
        if (e.kind == Kind::SetDtr) {
            if (syncsSincePulse >= 0) {
                // Checked when the next pulse begins, so the last cycle, which the time limit cuts
                // short, is not held to 21.
                EXPECT_EQ(syncsSincePulse, 21);
            }
            syncsSincePulse = 0;
            ++pulses;
        } else if (e.kind == Kind::Write) {
            ASSERT_GE(syncsSincePulse, 0) << "sync byte before the first DTR pulse";
            EXPECT_TRUE(isSync(e.bytes));
            ++syncsSincePulse;
        }
    }
    // 21 bytes at 10 ms plus a 30 ms pulse: 240 ms per cycle.
    EXPECT_GE(pulses, 80);
    EXPECT_LE(pulses, 85);
    // Retries go on over the open port; it is not reopened while the target is silent.
    EXPECT_EQ(link.eventsOf(Kind::Open).size(), 1u);
}

TEST_F(ChannelTest, CancelEndsTheHandshakeWithinOneSyncCycleSilently)
{
    TargetScript target;
    target.answerSyncNumber = 0;
    target.cancelAfterSyncs = &cancel;
    target.cancelAt = 30;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) { target(l, w); });
    EXPECT_FALSE(channel.connect());
    // The flag goes up during the 30th write, so a 31st sync byte would mean that the loop went on
    // without looking at it.
    EXPECT_EQ(target.syncs, 30);
    const auto w = link.eventsOf(Kind::Write);
    // At most one 10 ms sync wait may pass before the return. A cancel is the user's own doing and
    // shows no message.
    EXPECT_LE(clock.nowMs() - w.back().timeMs, 10u);
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(ChannelTest, TargetAnsweringAfterThirtySyncsConnects)
{
    TargetScript target;
    target.answerSyncNumber = 30;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) { target(l, w); });
    EXPECT_TRUE(channel.connect());
    EXPECT_EQ(target.syncs, 30);
    // After 21 unanswered sync bytes comes a second pulse, and the 30th byte falls in the cycle
    // after it.
    EXPECT_EQ(link.eventsOf(Kind::SetDtr).size(), 2u);
}

TEST_F(ChannelTest, WaitingForABoardNeitherPulsesDtrNorGivesUp)
{
    TargetScript target;
    target.answerSyncNumber = 5000;  // 50 s of sync bytes, far past the run's 20 s
    link.setResponder([&](ScriptedLink& l, const Bytes& w) { target(l, w); });
    EXPECT_TRUE(channel.connect(kWaitForBoard));
    // Exactly 5000 shows that the mode ends on the answer itself, with no time limit cutting in.
    EXPECT_EQ(target.syncs, 5000);
    EXPECT_TRUE(link.eventsOf(Kind::SetDtr).empty());
    EXPECT_TRUE(link.eventsOf(Kind::ClearDtr).empty());
    EXPECT_TRUE(observer.messages.empty());
    const auto switches = std::count_if(link.events().begin(), link.events().end(), [](const auto& e) {
        return e.kind == Kind::Write && isFrame(e.bytes, kCmdSetBaudRate);
    });
    EXPECT_EQ(switches, 2) << "present only once the baud switch is accepted at both rates";
}

TEST_F(ChannelTest, WaitingForABoardEndsOnCancelOrAClosedPort)
{
    TargetScript target;
    target.answerSyncNumber = 0;
    target.cancelAfterSyncs = &cancel;
    // 3000 sync bytes take 30 s, past the limit of a normal run, so only the cancel can have ended
    // this wait.
    target.cancelAt = 3000;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) { target(l, w); });
    EXPECT_FALSE(channel.connect(kWaitForBoard));
    EXPECT_EQ(target.syncs, 3000);
    EXPECT_TRUE(observer.messages.empty());

    // The flag is shared with the first half and has to be cleared, or the second wait would end
    // at once.
    cancel = false;
    int syncs = 0;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        if (isSync(w) && ++syncs == 40)
            l.close();  // the adapter is unplugged
    });
    EXPECT_FALSE(channel.connect(kWaitForBoard));
    EXPECT_EQ(syncs, 40);
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(ChannelTest, WaitingForTheNextBoardTakesNoAnswerBeforeTheFixtureWasQuietLongEnough)
{
    // A board that stays in its bootloader answers every sync byte: it is
    // the one just done, not the next. A short silence (a board that resets
    // itself and starts again) is not enough either: only after sync bytes
    // went unanswered for kQuietBeforeNextBoardMs does an answer count.
    static_assert(kQuietBeforeNextBoardMs == 250);
    struct Silence {
        int from, to;  // syncs [from, to) go unanswered
    };
    // 20 sync bytes at 10 ms are 200 ms, under the limit of 250, and 30 are 300 ms, over it. The
    // answers from 120 on must therefore be ignored until a longer silence has passed.
    const Silence silences[] = {{100, 120}, {200, 230}};  // 200 ms, then 300 ms
    int syncs = 0;
    int switches = 0;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        if (isSync(w)) {
            ++syncs;
            const bool silent = std::any_of(std::begin(silences), std::end(silences),
                                            [&](const Silence& q) { return syncs >= q.from && syncs < q.to; });
            if (!silent)
                l.reply({0x01}, 2);
        } else if (isFrame(w, kCmdSetBaudRate)) {
            ++switches;
            l.reply({0x01}, 3);
        }
    });
    EXPECT_TRUE(channel.connect(kWaitForNextBoard));
    EXPECT_EQ(syncs, 230) << "the first answer after the long silence";
    // One switch at each rate. More would mean that an answer before the long silence had been
    // taken for the next board.
    EXPECT_EQ(switches, 2);
    EXPECT_TRUE(link.eventsOf(Kind::SetDtr).empty());
    EXPECT_TRUE(observer.messages.empty());

    // An empty fixture that gets a board: the first answer after the
    // silence is the board.
    syncs = 0;
    // The first 40 sync bytes go unanswered, 400 ms of silence, so the 41st can be taken at once.
    // An unanswered sync byte falls through to the frame test, which its length of one fails.
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        if (isSync(w) && ++syncs > 40)
            l.reply({0x01}, 2);
        else if (isFrame(w, kCmdSetBaudRate))
            l.reply({0x01}, 3);
    });
    EXPECT_TRUE(channel.connect(kWaitForNextBoard));
    EXPECT_EQ(syncs, 41);
}

TEST_F(ChannelTest, FailedFirstBaudSwitchSyncsAgainAfterAFreshDtrPulse)
{
    TargetScript target;
    target.rejectBaudSwitches = 3;  // all three frames of the first switch
    link.setResponder([&](ScriptedLink& l, const Bytes& w) { target(l, w); });
    ASSERT_TRUE(channel.connect());
    std::vector<Kind> kinds;
    for (const auto& e : link.events())
        kinds.push_back(e.kind);
    // open, pulse, sync, 3x 0x34, pulse, sync, 0x34, close, open, 0x34
    const std::vector<Kind> expected{Kind::Open,  Kind::SetDtr, Kind::Purge, Kind::ClearDtr, Kind::Write,
                                     Kind::Write, Kind::Write,  Kind::Write, Kind::SetDtr,   Kind::Purge,
                                     Kind::ClearDtr, Kind::Write, Kind::Write, Kind::Close, Kind::Open,
                                     Kind::Write};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(link.baud(), 115200u);
}

// A board that takes the switch at the handshake rate but whose answer is
// lost listens at the working rate from then on. A run's DTR pulse would
// bring it back; a station waiting for a board pulses no DTR, so it looks for
// the board at the working rate instead of syncing at the handshake rate for
// ever.
TEST_F(ChannelTest, WaitingForABoardFindsOneWhoseSwitchAnswerWasLost)
{
    for (const HandshakeMode mode : {kWaitForBoard, kWaitForNextBoard}) {
        SCOPED_TRACE(mode.quietFirst ? "next board" : "board");
        FakeClock c;
        ScriptedLink l(c);
        RecordingObserver o;
        std::atomic<bool> stop{false};
        CommandChannel ch(l, c, o, stop);
        ch.setSettings(ConnectionSettings::fromTable("ttyTEST0", Crystal::Mhz16, 8));  // 115200
        // The rate the board listens at. It changes when the board takes the switch, whether or
        // not the host learns of it.
        std::uint32_t targetRate = 9600;
        int syncs = 0, switches = 0;
        // In the next-board mode 39 unanswered sync bytes, 390 ms, satisfy the quiet time before
        // the board appears.
        const int firstAnswer = mode.quietFirst ? 40 : 1;  // quiet first, then a board
        l.setResponder([&](ScriptedLink& link, const Bytes& w) {
            // Sync bytes are counted before the rate check, so those sent at the wrong rate count
            // toward the bound as well.
            if (isSync(w) && ++syncs > 2000)
                stop.store(true);  // bounds the test if the board is never found
            if (link.baud() != targetRate)
                return;  // garbled at the wrong rate
            if (isSync(w)) {
                // Once switched, the board no longer answers sync bytes, so the host can find it
                // only by sending the switch frame at the working rate.
                if (syncs >= firstAnswer && targetRate == 9600)
                    link.reply({0x01}, 2);
            } else if (isFrame(w, kCmdSetBaudRate)) {
                // The host repeats the frame at 9600 after this, but the rate check drops the
                // repeats uncounted. The next one counted is therefore the one at 115200.
                if (++switches == 1) {
                    targetRate = 115200;  // switched; the answer is lost
                    return;
                }
                link.reply({0x01}, 3);
            }
        });
        ASSERT_TRUE(ch.connect(mode)) << syncs << " sync bytes";
        EXPECT_EQ(l.baud(), 115200u);
        EXPECT_EQ(switches, 2) << "the lost answer, then the switch's exchange at the working rate";
        EXPECT_TRUE(l.eventsOf(Kind::SetDtr).empty());
        EXPECT_TRUE(o.messages.empty());
    }

    // A board that did not switch is synced with again at the handshake rate.
    TargetScript target;
    target.rejectBaudSwitches = 3;  // all three frames of the first switch
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        // At 115200 the board is deaf until it has accepted a switch. The first three frames at
        // 9600 bring the count to 3, which is not above the limit, so the try at the working rate
        // finds nobody. The fourth frame, after a new sync at 9600, is accepted and opens the way.
        if (l.baud() == 9600 || target.switches > target.rejectBaudSwitches)
            target(l, w);
    });
    ASSERT_TRUE(channel.connect(kWaitForBoard));
    EXPECT_EQ(target.syncs, 2);
    EXPECT_EQ(link.baud(), 115200u);
    const auto opens = link.eventsOf(Kind::Open);
    ASSERT_EQ(opens.size(), 4u);  // handshake, working (not there), handshake, working
    EXPECT_EQ(opens[1].baud, 115200u);
    EXPECT_EQ(opens[2].baud, 9600u);
}

TEST_F(ChannelTest, FailedSecondBaudSwitchSyncsAgainAtTheWorkingRate)
{
    TargetScript target;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        // Accept the switch at 9600; ignore the first confirmation at the new rate.
        if (isFrame(w, kCmdSetBaudRate) && l.baud() == 115200 && target.switches < 4) {
            ++target.switches;
            return;
        }
        target(l, w);
    });
    ASSERT_TRUE(channel.connect());
    // The resync runs at the working rate: no further reopen after it.
    const auto opens = link.eventsOf(Kind::Open);
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(opens[1].baud, 115200u);
    // The target has already changed its rate, so going back to 9600 would lose it.
    EXPECT_EQ(opens[2].baud, 115200u);
    bool syncAtWorkingRate = false;
    for (const auto& e : link.eventsOf(Kind::Write))
        syncAtWorkingRate |= isSync(e.bytes) && e.baud == 115200;
    EXPECT_TRUE(syncAtWorkingRate);
}

TEST_F(ChannelTest, TimeLimitCountsFromTheStartAcrossBaudSwitchRetries)
{
    // Syncs are answered, baud switches never: the 20 s limit still ends it.
    TargetScript target;
    target.rejectBaudSwitches = 1 << 30;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) { target(l, w); });
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_FALSE(channel.connect());
    EXPECT_GE(clock.nowMs() - t0, 20000u);
    // The bound is wider than for a silent target: a switch may be under way when the limit
    // passes, and its three unanswered windows take about 300 ms.
    EXPECT_LE(clock.nowMs() - t0, 20400u);
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{texts::kConnectionTimedOut});
}

TEST_F(ChannelTest, CancelIsSeenWhenSyncIsAnsweredButTheSwitchNeverTakes)
{
    TargetScript target;
    target.rejectBaudSwitches = 1 << 30;
    target.cancelAfterSyncs = &cancel;
    target.cancelAt = 3;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) { target(l, w); });
    EXPECT_FALSE(channel.connect());
    // The third sync byte is answered and cancelled at once. The answer leads on to the baud
    // switch, so the flag has to be looked at there too, or a fourth sync byte would follow.
    EXPECT_EQ(target.syncs, 3);
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(ChannelTest, StatusArrivingBeforeASyncByteIsNotTakenAsItsAnswer)
{
    // The answer to the first sync byte comes so late that it lands during
    // the next DTR pulse: it is cleared before the next sync byte goes out.
    int syncs = 0;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        // The first sync byte goes out 30 ms after DTR goes on, so its answer is due at 245 ms.
        // The next pulse begins at 240 ms and lasts until the sync byte at 270 ms, which puts the
        // answer inside it.
        if (isSync(w) && ++syncs == 1)
            l.reply({0x01}, 215);
        // Nothing else is answered, so the test cancels after a few sync bytes of the second cycle
        // instead of running into the time limit.
        if (isSync(w) && syncs == 25)
            cancel.store(true);
    });
    EXPECT_FALSE(channel.connect());
    for (const auto& w : link.writes())
        EXPECT_TRUE(isSync(w));
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(ChannelTest, OpenFailureEndsTheHandshake)
{
    link.failNextOpens(1);
    EXPECT_FALSE(channel.connect());
    // The whole list is compared: the failed open is shown once, and no timeout message follows
    // it.
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{"Open COM Port Failed!"});
    EXPECT_TRUE(link.writes().empty());
}

}  // namespace
}  // namespace halyard
