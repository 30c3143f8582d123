// Scripted faults of the simulated target: their text form, what each does
// to an answer, which frames they hit, and the sync faults.
#include "sim/fault_plan.h"
#include "tests/sim/sim_test_util.h"

#include <gtest/gtest.h>

namespace halyard::sim::test {
namespace {

// --- Text form -----------------------------------------------------------------

struct ParseCase {
    const char* text;
    FaultKind kind;
    // The numbers after "=", and 0 where the text has none: "split=1:5@3" gives 1 and 5, "drop@5"
    // gives 0 and 0.
    std::uint32_t value, value2;
    int code;  // -1: any frame
    // Frames are numbered from 1. A count of 0 means no end, as "dup@1+" gives first 1 and count
    // 0. "delay=300@2x3" gives first 2 and count 3, so frames 2 to 4, and a text without a suffix
    // gives count 1.
    std::uint32_t first, count;
};

class FaultText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FaultText, ParsesAndRoundTrips)
{
    const ParseCase& c = GetParam();
    std::string error;
    const auto rule = parseFaultRule(c.text, &error);
    ASSERT_TRUE(rule) << c.text << ": " << error;
    EXPECT_EQ(rule->kind, c.kind);
    EXPECT_EQ(rule->value, c.value);
    EXPECT_EQ(rule->value2, c.value2);
    // A rule without a code holds an empty optional, turned into -1 here so that it can be
    // compared with the table's plain int.
    EXPECT_EQ(rule->code ? *rule->code : -1, c.code);
    EXPECT_EQ(rule->first, c.first);
    EXPECT_EQ(rule->count, c.count);
    // The described text is compared with the description of its own second parse, not with the
    // table's text, because a rule may be written in more than one way, such as 0x10 for 16.
    const auto again = parseFaultRule(describeFaultRule(*rule));
    ASSERT_TRUE(again) << describeFaultRule(*rule);
    EXPECT_EQ(describeFaultRule(*again), describeFaultRule(*rule));
}

INSTANTIATE_TEST_SUITE_P(Table, FaultText,
                         ::testing::Values(ParseCase{"drop@5", FaultKind::Drop, 0, 0, -1, 5, 1},
                                           ParseCase{"delay=300@2x3", FaultKind::Delay, 300, 0, -1, 2, 3},
                                           ParseCase{"dup@1+", FaultKind::Dup, 0, 0, -1, 1, 0},
                                           ParseCase{"badcrc@0x46#1+", FaultKind::BadCrc, 0, 0, 0x46, 1, 0},
                                           ParseCase{"noise=7@0x36#2", FaultKind::Noise, 7, 0, 0x36, 2, 1},
                                           ParseCase{"split=1:5@3", FaultKind::Split, 1, 5, -1, 3, 1},
                                           ParseCase{"stop@12", FaultKind::Stop, 0, 0, -1, 12, 1},
                                           ParseCase{"flip=5@0x45#2", FaultKind::Flip, 5, 0, 0x45, 2, 1},
                                           ParseCase{"delay=0x10@0x45#3x2", FaultKind::Delay, 16, 0, 0x45, 3, 2}));

TEST(FaultText, RejectsMalformedRules)
{
    // Among these are a first frame or count of 0, a value missing or given to a kind that takes
    // none, a split into chunks of 0 bytes, a code without its "#" part, and 0x145, which does not
    // fit in a byte.
    for (const char* text : {"drop", "drop@", "drop@0", "drop@x", "drop@5x0", "drop@0x10", "delay@3", "delay=@3",
                             "dup=1@3", "split=4@3", "split=0:5@3", "split=4:@3", "boom@3", "drop@0x45", "drop@0x45#0",
                             "drop@0x145#1", "noise=-1@1", "flip@0x45#1"}) {
        std::string error;
        EXPECT_FALSE(parseFaultRule(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// --- What each fault does ----------------------------------------------------

struct FaultFixture : TargetFixture {
    // The target takes its config at construction, so the rules must be in it before the base is
    // built. configWith is static for that reason: it runs while no member exists yet.
    explicit FaultFixture(std::initializer_list<const char*> rules, FaultPlan plan = {})
        : TargetFixture(configWith(rules, plan))
    {
    }
    static SimConfig configWith(std::initializer_list<const char*> rules, FaultPlan plan)
    {
        SimConfig config;
        // Rules are appended to those the plan already holds, and each text has to parse. The plan
        // is a copy, so the caller's stays as it was.
        for (const char* text : rules)
            plan.rules.push_back(*parseFaultRule(text));
        config.faults = plan;
        return config;
    }
};

TEST(SimFaults, DropLosesTheAnswerButCarriesOutTheCommand)
{
    FaultFixture f{"drop@2"};
    EXPECT_EQ(f.command(0x3B, le32Bytes(0x1000)), Bytes{1});
    EXPECT_EQ(f.command(0x3B, le32Bytes(0x2000)), Bytes{});
    EXPECT_EQ(f.lastFrame()->outcome, FrameOutcome::Dropped);
    // The address register tells a lost answer from a lost command: it holds the second frame's
    // value although nothing came back.
    EXPECT_EQ(f.target.registers().address, 0x2000u);
    EXPECT_EQ(f.command(0x3B, le32Bytes(0x3000)), Bytes{1}) << "once";
}

TEST(SimFaults, DelayMovesTheAnswerAndLaterAnswersQueueBehindIt)
{
    FaultFixture f{"delay=300@1"};
    const auto first = f.send(frameBytes(0x3B, le32Bytes(1)));
    ASSERT_EQ(first.size(), 1u);
    // Delays are counted from the moment of the send. The first answer is due at 300 ms, so a sync
    // byte sent at 100 ms has its answer held for the remaining 200 ms.
    EXPECT_EQ(first[0].delayMs, 300u);
    f.clock.advance(100);
    const auto second = f.send({0x33});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].delayMs, 200u) << "the UART sends in order";
}

TEST(SimFaults, DupSendsTheStatusTwice)
{
    FaultFixture f{"dup@1"};
    EXPECT_EQ(f.command(0x3C, le32Bytes(16)), (Bytes{3, 3}));
}

TEST(SimFaults, BadCrcSpoilsAResponseFrameOnly)
{
    // The rule covers two frames, so the status answer below is hit as well and must still come
    // out as a plain 1.
    FaultFixture f{"badcrc@1x2"};
    const Bytes response = f.command(0x36);
    ResponseDecoder decoder;
    decoder.feed(response);
    // The spoiled response keeps its full length: the decoder sees a complete frame, and the
    // damage shows when collect refuses the payload.
    ASSERT_TRUE(decoder.frameComplete());
    std::uint8_t payload[4];
    EXPECT_FALSE(decoder.collect(4, payload));
    EXPECT_EQ(f.command(0x3B, le32Bytes(0)), Bytes{1}) << "a status byte has no CRC to spoil";
}

TEST(SimFaults, NoiseIsNeverTakenForAStatusOrAFrame)
{
    FaultFixture f{"noise=20@1"};
    const Bytes answer = f.command(0x3B, le32Bytes(0));
    ASSERT_EQ(answer.size(), 21u);
    EXPECT_EQ(answer.back(), 1);
    ResponseDecoder decoder;
    // The loop stops before the last byte, which is the real status. The decoder is checked after
    // each noise byte, since a false status or frame start part-way could be hidden by the bytes
    // after it.
    for (std::size_t i = 0; i + 1 < answer.size(); ++i) {
        decoder.feed(answer[i]);
        EXPECT_EQ(decoder.statusCode(), 0) << "noise byte " << i;
        EXPECT_EQ(decoder.state(), ResponseDecoder::Idle) << "noise byte " << i;
    }
    decoder.feed(answer.back());
    EXPECT_EQ(decoder.statusCode(), 1);
}

TEST(SimFaults, SplitSendsChunksApart)
{
    FaultFixture f{"split=4:5@1"};
    const auto chunks = f.send(frameBytes(0x36));  // an 11-byte response
    // Chunks of 4 bytes sent 5 ms apart: 11 bytes go out as 4, 4 and 3 at 0, 5 and 10 ms.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].bytes.size(), 4u);
    EXPECT_EQ(chunks[2].bytes.size(), 3u);
    EXPECT_EQ(chunks[0].delayMs, 0u);
    EXPECT_EQ(chunks[1].delayMs, 5u);
    EXPECT_EQ(chunks[2].delayMs, 10u);
    EXPECT_EQ(join(chunks), frameBytes(0x36, le32Bytes(0x00010203)));
}

TEST(SimFaults, FaultsCombineOnOneFrame)
{
    FaultFixture f{"dup@1", "noise=2@1", "delay=50@1"};
    const auto chunks = f.send(frameBytes(0x3B, le32Bytes(0)));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].delayMs, 50u);
    // The noise stands once in front of both status bytes, so the answer is doubled before noise
    // is added. The other order would give 0x00, 0xFF, 1, 0x00, 0xFF, 1.
    EXPECT_EQ(chunks[0].bytes, (Bytes{0x00, 0xFF, 1, 1}));
    EXPECT_NE(f.lastFrame()->note.find("noise=2@1"), std::string::npos) << f.lastFrame()->note;
}

TEST(SimFaults, FlipCorruptsOneByteAsItIsStoredAndAnswersAsUsual)
{
    // The "#" number counts frames of code 0x45, so the 0x3B frame ahead of them does not shift
    // it. The value is the payload index from 0: index 2 of the second payload turns 0x22 into
    // 0x23, and index 9 lies outside a 4-byte payload.
    FaultFixture f{"flip=2@0x45#2", "flip=9@0x45#3"};
    EXPECT_EQ(f.command(0x3B, le32Bytes(0x20000)), Bytes{1});
    EXPECT_EQ(f.command(0x45, Bytes{0x10, 0x11, 0x12, 0x13}), Bytes{3});
    EXPECT_EQ(f.command(0x45, Bytes{0x20, 0x21, 0x22, 0x23}), Bytes{3}) << "the answer is unchanged";
    EXPECT_EQ(f.lastFrame()->bytes, frameBytes(0x45, Bytes{0x20, 0x21, 0x22, 0x23})) << "logged as it came";
    EXPECT_EQ(f.command(0x45, Bytes{0x30, 0x31, 0x32, 0x33}), Bytes{3}) << "a byte beyond the payload: no effect";
    const auto flash = f.target.flash();
    // The write address moves on by 4 with each data frame, so the three payloads lie one after
    // the other in these 12 bytes.
    EXPECT_EQ(Bytes(flash.begin() + 0x20000, flash.begin() + 0x2000C),
              (Bytes{0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x23, 0x23, 0x30, 0x31, 0x32, 0x33}));
}

TEST(SimFaults, StopSilencesEverythingUntilAReset)
{
    // Unlike a drop, the stop takes hold before the command is carried out, so the address stays
    // at the value from frame 1.
    FaultFixture f{"stop@2"};
    EXPECT_EQ(f.command(0x3B, le32Bytes(0x1000)), Bytes{1});
    EXPECT_EQ(f.command(0x3B, le32Bytes(0x2000)), Bytes{});
    EXPECT_EQ(f.target.registers().address, 0x1000u) << "a stopped target does nothing";
    EXPECT_EQ(f.answer({0x33}), Bytes{});
    EXPECT_EQ(f.command(0x36), Bytes{});
    f.target.reset();
    EXPECT_EQ(f.answer({0x33}), Bytes{1});
    EXPECT_EQ(f.command(0x3B, le32Bytes(0)), Bytes{1}) << "frame 4: the stop was for frame 2 only";
}

TEST(SimFaults, StopForGoodStopsAgainAfterEachReset)
{
    // The open end makes the first frame after the new handshake fall under the rule too, so the
    // target answers the sync and then goes silent again.
    FaultFixture f{"stop@2+"};
    f.command(0x3B, le32Bytes(0));
    f.command(0x3B, le32Bytes(0));
    f.target.hostConfigured(9600);  // a new handshake resets a stopped target
    EXPECT_EQ(f.answer({0x33}, 9600), Bytes{1});
    EXPECT_EQ(f.command(0x3B, le32Bytes(0), 9600), Bytes{});
}

// --- Which frames are hit ----------------------------------------------------

struct HitCase {
    const char* rule;
    std::vector<std::uint8_t> codes;  // frames sent in order (payload-less or 4-byte)
    // Matched to codes by index, so both lists need the same length.
    std::vector<bool> dropped;        // per frame
};

class FaultHits : public ::testing::TestWithParam<HitCase> {};

TEST_P(FaultHits, DropsExactlyTheChosenFrames)
{
    const HitCase& c = GetParam();
    FaultFixture f{c.rule};
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
        const std::uint8_t code = c.codes[i];
        // An empty answer counts as a drop. That works because these codes are answered when no
        // rule hits them, given a payload that suits the code.
        const Bytes payload = code == 0x45 ? Bytes{0xAA} : code == 0x36 ? Bytes{} : le32Bytes(0);
        EXPECT_EQ(f.command(code, payload).empty(), c.dropped[i]) << c.rule << ", frame " << i + 1;
    }
}

constexpr std::uint8_t A = 0x3B, P = 0x45, V = 0x36;
// A rule with a code counts frames of that code alone. In the last row the first two 0x36 frames
// are frames 2 and 4 of the sequence, and the 0x45 between them is neither hit nor counted.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultHits,
    ::testing::Values(HitCase{"drop@2", {A, A, A, A}, {false, true, false, false}},
                      HitCase{"drop@2x2", {A, A, A, A}, {false, true, true, false}},
                      HitCase{"drop@3+", {A, A, A, A, A}, {false, false, true, true, true}},
                      HitCase{"drop@0x45#2", {A, P, A, P, P}, {false, false, false, true, false}},
                      HitCase{"drop@0x45#2+", {P, A, P, V, P}, {false, false, true, false, true}},
                      HitCase{"drop@0x36#1x2", {A, V, P, V, V}, {false, true, false, true, false}}));

TEST(SimFaults, FramesAreCountedSinceStartNotSinceReset)
{
    FaultFixture f{"drop@3"};
    f.command(0x3B, le32Bytes(0));
    f.command(0x3B, le32Bytes(0));
    f.target.reset();
    // Had the reset restarted the count, this would be frame 1 and would get its answer.
    EXPECT_EQ(f.command(0x3B, le32Bytes(0)), Bytes{});
    EXPECT_EQ(f.target.framesReceived(), 3u);
}

TEST(SimFaults, BadFramesAndUnknownCodesAreNotBadFramesToCount)
{
    FaultFixture f{"drop@2"};
    Bytes bad = frameBytes(0x3B, le32Bytes(0));
    // Inverting the last byte spoils the frame, so it takes no number. The 0x3B after it is frame
    // 1, the unknown 0x50 is frame 2 and uses up the drop, and the final command is frame 3.
    bad.back() ^= 0xFF;
    f.answer(bad);
    f.command(0x3B, le32Bytes(0));
    f.command(0x50);  // unknown, but a good frame: counted
    EXPECT_EQ(f.target.framesReceived(), 2u);
    EXPECT_EQ(f.command(0x3B, le32Bytes(0)), Bytes{1});
}

// --- Sync faults ----------------------------------------------------------------

TEST(SimFaults, SilentTargetNeverAnswersSync)
{
    FaultPlan plan;
    plan.silentToSync = true;
    // No scripted rules here; the plan carries the sync fault alone.
    FaultFixture f({}, plan);
    EXPECT_EQ(f.answer(Bytes(50, 0x33)), Bytes{});
    EXPECT_EQ(f.command(0x3B, le32Bytes(0)), Bytes{1}) << "frames are still answered";
}

TEST(SimFaults, AnswerAfterSyncsCountsFromEachReset)
{
    FaultPlan plan;
    // Three sync bytes go unanswered and the fourth gets the status. After the reset the count
    // starts over, so four bytes in one send bring a single answer.
    plan.answerAfterSyncs = 3;
    FaultFixture f({}, plan);
    EXPECT_EQ(f.answer({0x33, 0x33, 0x33}), Bytes{});
    EXPECT_EQ(f.answer({0x33}), Bytes{1});
    f.target.reset();
    EXPECT_EQ(f.answer({0x33, 0x33, 0x33, 0x33}), Bytes{1});
}

}  // namespace
}  // namespace halyard::sim::test
