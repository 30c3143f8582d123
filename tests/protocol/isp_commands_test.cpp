// The command set's exchanges against a scripted target on a fake clock.
#include "protocol/isp_commands.h"
#include "tests/support/recording_observer.h"
#include "tests/support/scripted_link.h"

#include "tests/support/frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace halyard {
namespace {

using test::FakeClock;
using test::RecordingObserver;
using test::ScriptedLink;
using test::Bytes;

using test::frameBytes;

// Base for the tests here: an IspCommands on a real CommandChannel, with a scripted link in place
// of the target and a fake clock. A test sets a responder that answers each written frame after a
// delay, calls a command, then checks the result, the frames written and what the observer was
// told. Time passes only on the fake clock, so timeouts cost no real waiting.
class IspCommandsTest : public testing::Test {
protected:
    // The members are built in the order of their declarations below, and each is handed earlier
    // ones. Moving channel above link or clock would pass it objects that do not exist yet.
    IspCommandsTest() : link(clock), channel(link, clock, observer, cancel), isp(channel)
    {
        channel.setSettings(ConnectionSettings::fromTable("ttyTEST0", Crystal::Mhz16, 8));
        channel.openAndStart(115200);
    }
    // Returns copies of the written frames whose command byte is c, oldest first, so at(0) is the
    // first attempt and the size is the number of attempts. The length test comes first, so that
    // the command byte is not read from a shorter write.
    std::vector<Bytes> framesOf(std::uint8_t c) const
    {
        std::vector<Bytes> out;
        for (const auto& w : link.writes())
            if (w.size() >= 7 && w[1] == c)
                out.push_back(w);
        return out;
    }

    FakeClock clock;
    ScriptedLink link;
    RecordingObserver observer;
    // Handed to the channel for its whole life; no test here sets it, so every failure below comes
    // from the target or the port and not from a cancel.
    std::atomic<bool> cancel{false};
    CommandChannel channel;
    IspCommands isp;
};

struct FlashIdCase {
    const char* name;
    // The payload, lowest byte first: C8 40 15 00 is the id 0x1540C8, shown as "1540c8" without
    // leading zeros.
    Bytes answer;
    // The number of failed attempts: 0 is success at once and 3 a failed read.
    int result;
    std::string idText;
    std::string vendor;  // empty: not shown
    // One in each row, even where the result is 3: an answer with an impossible id is refused at
    // once and not asked for again.
    std::size_t frames;
};

class ReadFlashIdTest : public IspCommandsTest, public testing::WithParamInterface<FlashIdCase> {};

TEST_P(ReadFlashIdTest, ShowsIdAndVendor)
{
    const FlashIdCase& c = GetParam();
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        if (w[1] == 0x38)
            l.reply(frameBytes(0x38, c.answer), 3);
    });
    EXPECT_EQ(isp.readFlashId(), c.result);
    EXPECT_EQ(observer.fields[Field::FlashId], c.idText);
    // count is used because operator[] would add the missing entry and so hide whether the vendor
    // was ever reported.
    if (c.vendor.empty())
        EXPECT_EQ(observer.fields.count(Field::FlashVendor), 0u);
    else
        EXPECT_EQ(observer.fields[Field::FlashVendor], c.vendor);
    EXPECT_EQ(framesOf(0x38).size(), c.frames);
}

// The vendor comes from the lowest byte, 0xC8 for GigaDevice, and an id with an unlisted one is
// still accepted, with "Unknow" as its vendor. All zeros and all ones are refused, and so is FF FF
// FF 00, where the top byte is not FF.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFlashIdTest,
    testing::Values(FlashIdCase{"gigadevice", {0xC8, 0x40, 0x15, 0x00}, 0, "1540c8", "GigaDevice", 1},
                    FlashIdCase{"all_ones", {0xFF, 0xFF, 0xFF, 0xFF}, 3, "ffffffff", "", 1},
                    FlashIdCase{"zero", {0x00, 0x00, 0x00, 0x00}, 3, "0", "", 1},
                    FlashIdCase{"exactly_ffffff", {0xFF, 0xFF, 0xFF, 0x00}, 3, "ffffff", "", 1},
                    FlashIdCase{"unknown_vendor", {0x25, 0x40, 0x15, 0x00}, 0, "154025", "Unknow", 1},
                    FlashIdCase{"spansion", {0x01, 0x40, 0x15, 0x00}, 0, "154001", "SPANSION", 1},
                    FlashIdCase{"atmel", {0x1F, 0x40, 0x15, 0x00}, 0, "15401f", "Atmel", 1},
                    FlashIdCase{"pflash", {0x7F, 0x40, 0x15, 0x00}, 0, "15407f", "PFLASH", 1},
                    FlashIdCase{"macronix", {0xC2, 0x40, 0x15, 0x00}, 0, "1540c2", "Macronix", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The reads return how many attempts failed before the answer came, so a version that arrives on
// the third try gives 2, and a target that stays silent gives 3.
TEST_F(IspCommandsTest, IdentificationReadsCountFailedAttempts)
{
    int frames = 0;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        // The count goes up only for version frames, because && stops at the command test. The
        // first two are left unanswered and the third gets its reply.
        if (w[1] == 0x36 && ++frames == 3)
            l.reply(frameBytes(0x36, {0x03, 0x02, 0x01, 0x00}), 5);
        if (w[1] == 0x37)
            l.reply(frameBytes(0x37, {0x00, 0x2C, 0x00, 0x00}), 5);
    });
    EXPECT_EQ(isp.readVersion(), 2);
    // 03 02 01 00 with the lowest byte first is 0x00010203, shown in hex without leading zeros.
    // The chip id works the same way: 00 2C 00 00 is 0x2C00.
    EXPECT_EQ(observer.fields[Field::BootloaderVersion], "10203");
    EXPECT_EQ(isp.readChipId(), 0);
    EXPECT_EQ(isp.chipId(), 0x2C00u);
    EXPECT_EQ(observer.fields[Field::ChipId], "2c00");

    link.setResponder({});
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_EQ(isp.readVersion(), 3);
    // Three attempts, each waiting at least 251 ms, make at least 753 ms on the fake clock.
    EXPECT_GE(clock.nowMs() - t0, 3u * 251u);
}

TEST_F(IspCommandsTest, LateFrameOfAnEarlierReadIsNotTakenAsTheNextAnswer)
{
    // The version answer comes only after the third attempt has given up;
    // it must not be taken as the chip id.
    int versionFrames = 0;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        if (w[1] == 0x36 && ++versionFrames == 3)
            l.reply(frameBytes(0x36, {0x03, 0x02, 0x01, 0x00}), 255);
        if (w[1] == 0x37)
            l.reply(frameBytes(0x37, {0x00, 0x2C, 0x00, 0x00}), 5);
    });
    EXPECT_EQ(isp.readVersion(), 3);
    clock.advance(10);  // the late frame is in before the next command goes out
    // Zero failed attempts shows that the late version frame did not cost this read a try either.
    EXPECT_EQ(isp.readChipId(), 0);
    EXPECT_EQ(isp.chipId(), 0x2C00u);
}

// Unlike the identification reads, readData makes a single attempt per call. A retry inside the
// first call would be answered after 5 ms and the call would succeed.
TEST_F(IspCommandsTest, ReadDataTakesNoPageThatCameAfterAnEarlierAttemptGaveUp)
{
    // The first answer misses its 500 ms and is in before the next attempt;
    // the next attempt must wait for its own answer, not take the stale page.
    const Bytes stale(256, 0xAA);
    // The two pages differ in every byte, so a single stale byte in the result would show.
    const Bytes fresh(256, 0x55);
    int reads = 0;
    link.setResponder([&](ScriptedLink& l, const Bytes& w) {
        if (w[1] != 0x46)
            return;
        const bool first = ++reads == 1;
        // 600 ms is past the 500 ms limit, so the first call fails. The advance of 200 below then
        // takes the clock to about 700, and the stale page is waiting when the second call starts.
        l.reply(frameBytes(0x46, first ? stale : fresh), first ? 600 : 5);
    });
    std::uint8_t page[256] = {};
    EXPECT_FALSE(isp.readData(256, page));
    clock.advance(200);
    ASSERT_TRUE(isp.readData(256, page));
    EXPECT_EQ(Bytes(page, page + 256), fresh);
    // The payload is the length, lowest byte first: 256 is 0x100, sent as 00 01 00 00.
    EXPECT_EQ(framesOf(0x46).at(0), frameBytes(0x46, {0x00, 0x01, 0x00, 0x00}));
}

struct ClockCase {
    std::string text;
    Crystal crystal;
    bool sent;
};

class FlashClockTest : public IspCommandsTest, public testing::WithParamInterface<ClockCase> {};

// A refused clock must be stopped before anything is sent: no frame goes out and the observer gets
// one message. An accepted one is sent once, without a message.
TEST_P(FlashClockTest, RangeDependsOnTheCrystal)
{
    const ClockCase& c = GetParam();
    link.setResponder([](ScriptedLink& l, const Bytes& w) {
        if (w[1] == 0x35)
            l.reply({0x03}, 2);
    });
    EXPECT_EQ(isp.setFlashClock(c.text, c.crystal), c.sent);
    EXPECT_EQ(framesOf(0x35).size(), c.sent ? 1u : 0u);
    if (c.sent) {
        EXPECT_TRUE(observer.messages.empty());
    } else {
        EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{"Set flash clock is error!"});
    }
}

// The lower limit is 100000 for both crystals; 99999 is refused. The upper one depends on the
// crystal: 16000000 passes with 32 MHz and fails with 16 MHz, where 8000000 still passes. Text
// without a number, empty text and a number too long for 64 bits are refused in the same way.
INSTANTIATE_TEST_SUITE_P(Cases, FlashClockTest,
                         testing::Values(ClockCase{"16000000", Crystal::Mhz16, false},
                                         ClockCase{"16000000", Crystal::Mhz32, true},
                                         ClockCase{"16000001", Crystal::Mhz32, false},
                                         ClockCase{"8000000", Crystal::Mhz16, true},
                                         ClockCase{"99999", Crystal::Mhz16, false},
                                         ClockCase{"99999", Crystal::Mhz32, false},
                                         ClockCase{"100000", Crystal::Mhz16, true},
                                         ClockCase{"abc", Crystal::Mhz16, false},
                                         ClockCase{"", Crystal::Mhz32, false},
                                         ClockCase{"99999999999999999999999", Crystal::Mhz32, false}));

TEST_F(IspCommandsTest, FlashClockPayloadIsTheValue)
{
    link.setResponder([](ScriptedLink& l, const Bytes&) { l.reply({0x03}, 1); });
    ASSERT_TRUE(isp.setFlashClock("4000000", Crystal::Mhz16));
    // 4000000 is 0x3D0900, sent lowest byte first as 00 09 3D 00.
    EXPECT_EQ(framesOf(0x35).at(0), frameBytes(0x35, {0x00, 0x09, 0x3D, 0x00}));
}

struct EraseCase {
    std::uint32_t chipId;
    std::uint32_t address;
    Bytes addressBytes;
};

class EraseAddressTest : public IspCommandsTest, public testing::WithParamInterface<EraseCase> {};

// An erase is two exchanges: the address goes out first and is accepted with status 1, then the
// erase itself is completed with status 3. The responder gives each command its own status, since
// one is not taken for the other.
TEST_P(EraseAddressTest, AddressIsEncodedByChipId)
{
    const EraseCase& c = GetParam();
    link.setResponder([](ScriptedLink& l, const Bytes& w) {
        if (w[1] == 0x3B)
            l.reply({0x01}, 1);
        if (w[1] == 0x42)
            l.reply({0x03}, 1);
    });
    isp.setChipId(c.chipId);
    ASSERT_TRUE(isp.eraseSectors(c.address, 1));
    EXPECT_EQ(framesOf(0x3B).at(0), frameBytes(0x3B, c.addressBytes));
    EXPECT_EQ(framesOf(0x42).at(0), frameBytes(0x42, {0x01, 0x00, 0x00, 0x00}));
}

// Chip 0x2C01 gets the plain address, lowest byte first: 0x10000 is 00 00 01 00. The others get
// bits 16 and up in the first byte and bits 8 to 15 in the second, so 0x11000 is 01 10 00 00.
// Below 0x10000 the two forms agree, so a mix-up would show only from there on.
INSTANTIATE_TEST_SUITE_P(Cases, EraseAddressTest,
                         testing::Values(EraseCase{0x2C01, 0x10000, {0x00, 0x00, 0x01, 0x00}},
                                         EraseCase{0x2C00, 0x10000, {0x01, 0x00, 0x00, 0x00}},
                                         EraseCase{0x2C00, 0x11000, {0x01, 0x10, 0x00, 0x00}},
                                         EraseCase{0x2C00, 0x1000, {0x00, 0x10, 0x00, 0x00}},
                                         EraseCase{0x2C00, 0xF000, {0x00, 0xF0, 0x00, 0x00}},
                                         EraseCase{0x2C01, 0x20000, {0x00, 0x00, 0x02, 0x00}},
                                         EraseCase{0x1234, 0x20000, {0x02, 0x00, 0x00, 0x00}}));

// The address is accepted and the erase is never answered. Each retry sends the address again
// before the erase, which is why both commands are counted three times.
TEST_F(IspCommandsTest, EraseRetriesWithTheAddressAndGivesUpAfterThree)
{
    link.setResponder([](ScriptedLink& l, const Bytes& w) {
        if (w[1] == 0x3B)
            l.reply({0x01}, 1);
    });
    isp.setChipId(0x2C00);
    EXPECT_FALSE(isp.eraseSectors(0x1000, 15));
    EXPECT_EQ(framesOf(0x3B).size(), 3u);
    EXPECT_EQ(framesOf(0x42).size(), 3u);
    EXPECT_EQ(framesOf(0x42)[0], frameBytes(0x42, {0x0F, 0x00, 0x00, 0x00}));
}

// No responder is set, so the address gets no answer in three tries. The erase must then not be
// sent at all, as the target has not confirmed which sectors it would hit.
TEST_F(IspCommandsTest, EraseFailsAtOnceWhenTheAddressIsNotAccepted)
{
    EXPECT_FALSE(isp.eraseSectors(0x1000, 1));
    EXPECT_EQ(framesOf(0x3B).size(), 3u);
    EXPECT_TRUE(framesOf(0x42).empty());
}

// Status 1 does not complete this command, which waits for 3. The wrong status does not end an
// attempt early either: three waits of 250 ms make the 750 ms below, with 10 ms allowed for the
// replies.
TEST_F(IspCommandsTest, CompletedCommandWithOnlyStatusOneFailsAfterThreeFrames)
{
    link.setResponder([](ScriptedLink& l, const Bytes&) { l.reply({0x01}, 1); });
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_FALSE(isp.completedCommand(IspCommand::SetImageLength, 0x1234));
    const std::uint32_t took = clock.nowMs() - t0;
    EXPECT_GE(took, 750u);
    EXPECT_LE(took, 760u);
    const auto frames = framesOf(0x3C);
    ASSERT_EQ(frames.size(), 3u);
    // 0x1234 is sent lowest byte first, as 34 12 00 00.
    EXPECT_EQ(frames[0], frameBytes(0x3C, {0x34, 0x12, 0x00, 0x00}));
}

// What a failed exchange leaves behind, as a value: the command, the target
// address (as given, before the erase encoding), the attempts in all, the
// status awaited and what came instead.
struct LastFailureCase {
    const char* name;
    std::function<void(ScriptedLink&, const Bytes&)> target;  // answers a written frame
    // Returns the command's own success as a bool and must give false, or the test stops before it
    // looks at the failure. The link is passed in so that a row can also act on the port.
    std::function<bool(IspCommands&, ScriptedLink&)> call;    // fails
    ExchangeFailure expected;
};

// Builds the expected value in one expression for the table. statusSeen is left empty unless a
// status did arrive, as in the row where 1 came instead of 3.
ExchangeFailure failure(IspCommand command, std::optional<std::uint32_t> address, int attempts, LastSeen seen,
                        std::uint8_t awaited, std::optional<std::uint8_t> statusSeen = std::nullopt)
{
    ExchangeFailure f;
    f.command = command;
    f.address = address;
    f.attempts = attempts;
    f.seen = seen;
    f.awaitedStatus = awaited;
    f.statusSeen = statusSeen;
    return f;
}

// Accepts every SetAddress and ignores the rest.
void acceptsAddresses(ScriptedLink& l, const Bytes& w)
{
    // The silence towards other commands matters: the address step succeeds, so the failure
    // recorded is that of the erase, program or read that follows.
    if (w[1] == 0x3B)
        l.reply({0x01}, 1);
}

class LastFailureTest : public IspCommandsTest, public testing::WithParamInterface<LastFailureCase> {};

TEST_P(LastFailureTest, NamesTheExchangeAndWhatCameInstead)
{
    const LastFailureCase& c = GetParam();
    link.setResponder(c.target);
    isp.setChipId(0x2C00);
    ASSERT_FALSE(c.call(isp, link));
    // Compares the whole value, so a field that is wrong or left over from an earlier exchange
    // fails the row.
    EXPECT_EQ(isp.lastFailure(), c.expected);
}

// The awaited status tells the kinds of exchange apart: 3 for completion, 1 for acceptance, 0 for
// reads, which wait for a frame and not a status. The erase rows expect 0x10000 as the caller gave
// it, although chip 0x2C00 is sent 01 00 00 00.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastFailureTest,
    testing::Values(
        LastFailureCase{"status_one_instead_of_three", [](ScriptedLink& l, const Bytes&) { l.reply({0x01}, 1); },
                        [](IspCommands& i, ScriptedLink&) {
                            return i.completedCommand(IspCommand::SetImageLength, 16);
                        },
                        failure(IspCommand::SetImageLength, std::nullopt, 3, LastSeen::WrongStatus, 3, 1)},
        LastFailureCase{"chip_id_with_a_bad_crc",
                        [](ScriptedLink& l, const Bytes&) {
                            Bytes b = frameBytes(0x37, {0x00, 0x2C, 0x00, 0x00});
                            // Flips every bit of the frame's last byte, so the frame arrives
                            // complete but fails its check. That must be reported as BadFrame and
                            // not as silence.
                            b.back() ^= 0xFF;
                            l.reply(b, 2);
                        },
                        [](IspCommands& i, ScriptedLink&) { return i.readChipId() < kReadFailed; },
                        failure(IspCommand::ReadChipId, std::nullopt, 3, LastSeen::BadFrame, 0)},
        LastFailureCase{"silent_version", [](ScriptedLink&, const Bytes&) {},
                        [](IspCommands& i, ScriptedLink&) { return i.readVersion() < kReadFailed; },
                        failure(IspCommand::ReadVersion, std::nullopt, 3, LastSeen::Nothing, 0)},
        LastFailureCase{"erase_never_completed", acceptsAddresses,
                        [](IspCommands& i, ScriptedLink&) { return i.eraseSectors(0x10000, 1); },
                        failure(IspCommand::EraseSectors, 0x10000, 3, LastSeen::Nothing, 3)},
        LastFailureCase{"erase_address_never_accepted", [](ScriptedLink&, const Bytes&) {},
                        [](IspCommands& i, ScriptedLink&) { return i.eraseSectors(0x10000, 1); },
                        failure(IspCommand::SetAddress, 0x10000, 3, LastSeen::Nothing, 1)},
        LastFailureCase{"page_never_completed", acceptsAddresses,
                        [](IspCommands& i, ScriptedLink&) {
                            const Bytes page(256, 0x5A);
                            // The address is set first, as the page commands need; programPage is
                            // told it again, and the failure must report 0x1200.
                            return i.setAddress(0x1200) && i.programPage(0x1200, page);
                        },
                        failure(IspCommand::ProgramData, 0x1200, 3, LastSeen::Nothing, 3)},
        LastFailureCase{"page_read_never_answered", acceptsAddresses,
                        [](IspCommands& i, ScriptedLink&) {
                            Bytes page(256);
                            return i.setAddress(0x100) && i.readPage(0x100, 256, page.data());
                        },
                        failure(IspCommand::ReadData, 0x100, 3, LastSeen::Nothing, 0)},
        LastFailureCase{"port_closed", [](ScriptedLink&, const Bytes&) {},
                        [](IspCommands& i, ScriptedLink& l) {
                            // The fixture has opened the port already, so it is closed here, just
                            // before the call. The failure still counts three attempts but names
                            // the closed port, not a silent target.
                            l.close();
                            return i.selectMemory(true);
                        },
                        failure(IspCommand::SelectMemory, std::nullopt, 3, LastSeen::PortClosed, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the eight payload bytes as literals and not through the constant in the code, so an
// accidental change to that constant fails here.
TEST_F(IspCommandsTest, FlashCommandsPayloadIsTheConstant)
{
    link.setResponder([](ScriptedLink& l, const Bytes&) { l.reply({0x03}, 1); });
    ASSERT_TRUE(isp.setFlashCommands());
    EXPECT_EQ(framesOf(0x3A).at(0), frameBytes(0x3A, {0x05, 0x06, 0x20, 0x52, 0x60, 0xB9, 0xAB, 0x01}));
}

}  // namespace
}  // namespace halyard
