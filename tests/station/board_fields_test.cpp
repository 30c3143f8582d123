// A station's data fields on the in-process simulated target and a real
// SQLite record: a big-endian counter, a text over it and a CRC-32 over the
// NVDS block in the board's flash and its record; an exhausted field pool
// giving back what the board had reserved; a run that never erased giving its
// values back; boards that come back under keep and refuse; a list's values
// in file order; and the set-up's checks of the fields before any board.
#include "protocol/crc16.h"
#include "record/sql_record_store.h"
#include "sim/sim_link.h"
#include "sim/sim_target.h"
#include "station/board_session.h"
#include "production/field_lists.h"
#include "station/station_setup.h"
#include "station/station_summary.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_observer.h"
#include "tests/support/scripted_link.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halyard {
namespace {

using test::Bytes;
using test::pagePattern;

constexpr std::uint64_t kFirstAddress = 0xC0FFEE000001;
constexpr std::uint32_t kAddressOffset = 0x10;
constexpr std::uint32_t kNameOffset = 0x20;
constexpr std::uint32_t kSerialOffset = 0x40;
// The last four bytes of the block: 0x1FC + 4 = 0x200. The checksum runs up to 0x1FB and so never
// covers itself.
constexpr std::uint32_t kCrcOffset = 0x1FC;
constexpr std::uint32_t kNvdsSize = 0x200;

RecordLocation sqliteAt(const std::string& path)
{
    RecordLocation location;
    location.path = path;
    return location;
}

// The checksum of the test's own, as zlib computes it.
std::uint32_t referenceCrc32(const std::uint8_t* bytes, std::size_t length)
{
    // Bit-by-bit form, lowest bit first, starting from all ones and inverted at the end. It shares
    // no code with the program, so an error there cannot cancel out in the comparison. A length of
    // 0 gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// "HAL-" and the address's last three bytes in upper-case hex.
std::string nameOf(std::uint64_t address)
{
    // The result has ten characters, "HAL-" and six zero-padded digits, so it fits with its
    // terminator. 0xC0FFEE000001 gives "HAL-000001".
    char name[16];
    std::snprintf(name, sizeof name, "HAL-%06llX", static_cast<unsigned long long>(address & 0xFFFFFF));
    return name;
}

// Both ends of the range are given out: first to first + 9 holds ten values, and first equal to
// last makes a pool of one.
BoardField counterField(std::uint64_t first, std::uint64_t last, ReworkPolicy rework = ReworkPolicy::New)
{
    BoardField field;
    field.name = "bdaddr";
    field.kind = FieldKind::Counter;
    field.area = "nvds";
    field.offset = kAddressOffset;
    field.width = 6;
    field.order = ByteOrder::Big;
    field.space = "bdaddr";
    field.rework = rework;
    // The pool repeats the field's area, offset, width and space, so a change to one has to be
    // made in the other.
    field.pool = IdentityPool{"nvds", kAddressOffset, 6, first, last, "bdaddr", 1, true};
    // The same settings in their text form. The range comes from the arguments, in decimal, but
    // the offset and width are written out and do not follow the constants.
    field.definition =
        "bdaddr=counter:nvds:0x10:6,range=" + std::to_string(first) + "-" + std::to_string(last) + ",order=be";
    return field;
}

BoardField nameField()
{
    BoardField field;
    field.name = "name";
    field.kind = FieldKind::Text;
    field.area = "nvds";
    field.offset = kNameOffset;
    field.width = 12;
    // Refers to the counter by its field name and takes its last three bytes as hex. That makes 10
    // characters in a field of 12, and expectedNvds fills the other two with zeros.
    field.textTemplate = "HAL-{bdaddr:hex:-3}";
    field.definition = "name=text:nvds:0x20:12,template=HAL-{bdaddr:hex:-3}";
    return field;
}

BoardField crcField()
{
    BoardField field;
    field.name = "check";
    field.kind = FieldKind::Crc32;
    field.area = "nvds";
    field.offset = kCrcOffset;
    field.width = 4;
    field.overFirst = 0;
    // The last covered byte is inclusive, 0x1FB. The range takes in the counter and the name, so
    // the checksum depends on both being in place first.
    field.overLast = kCrcOffset - 1;
    field.definition = "check=crc32:nvds:0x1fc:4,over=0-0x1fb";
    return field;
}

BoardField serialField(std::vector<std::string> values, ReworkPolicy rework = ReworkPolicy::New)
{
    BoardField field;
    field.name = "serial";
    field.kind = FieldKind::List;
    field.area = "nvds";
    field.offset = kSerialOffset;
    field.width = 12;
    field.space = "serial";
    field.rework = rework;
    field.listFile = "serials.txt";
    // The values are handed over directly, so a test that goes straight to a BoardSession needs no
    // file of that name.
    field.listValues = std::move(values);
    field.definition = "serial=list:nvds:0x40:12,file=serials.txt";
    return field;
}

// Programs boards one after another on one simulated target, with one record store and one plan.
// Flash, given values and plan carry over from call to call, so a second programBoard sees the
// same board come back unless the test calls insertBoard.
class BoardFieldsTest : public testing::Test {
protected:
    // The link's waits move the fake clock forward, so time-outs pass without real waiting.
    BoardFieldsTest()
        : target(sim::SimConfig{}, clock), link(target, clock, [this](std::uint32_t ms) { clock.advance(ms); }),
          store(sqliteAt(dir.path("record.sqlite")))
    {
        // The same pattern goes into the loaded images and into the file. The nvds member is left
        // unchanged after this, as the base for expectedNvds.
        nvds = pagePattern(kNvdsSize, 2);
        std::copy(nvds.begin(), nvds.end(), images->nvds.bytes.begin());
        images->nvds.length = kNvdsSize;
        plan.station = "line-1";
        plan.request.portName = "sim0";
        plan.request.nvdsPath = dir.write("cfg.nvds", nvds);
        plan.options.downloadNvds = true;
        // A plain pointer to what the fixture owns, so images has to live as long as the plan is
        // used.
        plan.images = images.get();
        EXPECT_TRUE(store.open()) << store.errorString();
    }

    BoardEnding programBoard(std::uint32_t board)
    {
        // A new session for each board reads the plan as it stands now, which lets a test change a
        // policy or the fields between two calls.
        BoardSession session(link, clock, observer, store, cancel, plan);
        return session.program(HandshakeMode{}, board, [] { return true; });
    }

    Bytes flashNvds() const
    {
        // The NVDS block lies at the very start of the simulated flash.
        return Bytes(target.flash().begin(), target.flash().begin() + kNvdsSize);
    }

    // The NVDS block as a board given this address is to hold it.
    Bytes expectedNvds(std::uint64_t address) const
    {
        Bytes bytes = nvds;
        // Highest byte first: for 0xC0FFEE000001 the first step shifts by 40 and puts 0xC0 at
        // 0x10, and the last shifts by 0 and puts 0x01 at 0x15.
        for (unsigned i = 0; i < 6; ++i)
            bytes[kAddressOffset + i] = static_cast<std::uint8_t>(address >> (8 * (5 - i)));
        const std::string name = nameOf(address);
        for (unsigned i = 0; i < 12; ++i)
            bytes[kNameOffset + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
        // Worked out after the address and the name are in, because it covers them both.
        const std::uint32_t crc = referenceCrc32(bytes.data(), kCrcOffset);
        // Lowest byte first, unlike the counter: crcField sets no byte order, while counterField
        // asks for big-endian.
        for (unsigned i = 0; i < 4; ++i)
            bytes[kCrcOffset + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        return bytes;
    }

    // How many values the record counts as given out of this pool. If the record cannot tell, the
    // test is marked failed and 0 is returned.
    std::uint64_t given(const IdentityPool& pool)
    {
        const std::optional<IdentitySpaceState> state = store.identitySpace(pool);
        EXPECT_TRUE(state) << store.errorString();
        return state ? state->given : 0;
    }

    // Members are built in this order and destroyed in reverse. The folder must exist before the
    // store gets a path in it, the clock before the target, and the target before the link that
    // refers to both.
    test::TempFolder dir;
    test::FakeClock clock;
    sim::SimTarget target;
    sim::SimLink link;
    SqlRecordStore store;
    test::RecordingObserver observer;
    std::atomic<bool> cancel{false};
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
    Bytes nvds;
    BoardPlan plan;
};

TEST_F(BoardFieldsTest, ABigEndianCounterATextOverItAndACrcOverTheBlockReachTheFlashAndTheRecord)
{
    plan.fields = {counterField(kFirstAddress, kFirstAddress + 9), nameField(), crcField()};
    for (std::uint32_t board = 1; board <= 2; ++board) {
        SCOPED_TRACE(board);
        // Board 1 gets the first address and board 2 the next one. The second run finds the first
        // run's values in the flash, and under the New policy it still takes a fresh address.
        const std::uint64_t address = kFirstAddress + board - 1;
        const BoardEnding ending = programBoard(board);
        ASSERT_EQ(ending.kind, BoardEnding::Kind::Ran) << ending.reason;
        ASSERT_EQ(ending.outcome, RunOutcome::Succeeded);
        const Bytes expected = expectedNvds(address);
        EXPECT_EQ(flashNvds(), expected) << "the NVDS read again from its file got every field again";

        const BoardRecord& row = ending.record;
        EXPECT_EQ(row.result, BoardResult::Passed);
        EXPECT_EQ(row.identity, address) << "the first counter names the row's identity";
        EXPECT_EQ(row.identitySpace, "bdaddr");
        ASSERT_EQ(row.fields.size(), 3u);
        EXPECT_EQ(row.fields[0].field, "bdaddr");
        // Six bytes are shown as 12 hex digits, leading zeros included.
        EXPECT_EQ(row.fields[0].value, hexText(address, 12));
        EXPECT_EQ(row.fields[0].space, "bdaddr");
        EXPECT_EQ(row.fields[0].given, BoardFieldValue::Given::New);
        EXPECT_EQ(row.fields[1].value, nameOf(address));
        EXPECT_EQ(row.fields[1].given, BoardFieldValue::Given::Derived);
        EXPECT_EQ(row.fields[2].field, "check");
        ASSERT_TRUE(row.nvds);
        // Taken over the block with this board's fields in it, so it differs from a checksum of
        // the file as it was read.
        EXPECT_EQ(row.nvds->crc16, crc16(expected.data(), expected.size())) << "the bytes this board got";
    }
    EXPECT_EQ(given(plan.fields[0].pool), 2u);
}

TEST_F(BoardFieldsTest, AFieldPoolUsedUpEndsTheBoardAsCancelledAndGivesBackWhatItHadReserved)
{
    // Two pools of different size: the identity has 100 values, the field's counter just one. The
    // second board can still get an identity but no address, which is the case where a value
    // already reserved must be returned.
    plan.identity = IdentityPool{"nvds", 0x100, 4, 1, 100};
    plan.fields = {counterField(kFirstAddress, kFirstAddress)};
    ASSERT_EQ(programBoard(1).outcome, RunOutcome::Succeeded);
    // Kept to show that the second board's attempt leaves the flash alone.
    const Bytes afterFirst = flashNvds();

    const BoardEnding ending = programBoard(2);
    EXPECT_EQ(ending.kind, BoardEnding::Kind::PoolExhausted);
    EXPECT_EQ(ending.reason,
              "the identity pool " + plan.fields[0].pool.key() + " is used up: every value has been given");
    EXPECT_EQ(ending.record.result, BoardResult::Cancelled);
    EXPECT_EQ(ending.record.cause, FailureCause::Identity);
    EXPECT_FALSE(ending.record.identity) << "the identity reserved for it went back";
    // Stays at 1, the first board's. A 2 here would mean that the second board's identity was
    // lost.
    EXPECT_EQ(given(*plan.identity), 1u);
    EXPECT_EQ(flashNvds(), afterFirst) << "never programmed";
}

TEST_F(BoardFieldsTest, ARunThatNeverErasedGivesItsFieldsValuesBack)
{
    plan.fields = {counterField(kFirstAddress, kFirstAddress + 9), nameField(), crcField()};
    // The first three 0x37 frames get no answer, and the run fails while identifying the chip,
    // before anything is erased. The flash then holds none of the new values, so they can go to
    // another board.
    target.setFaultPlan({false, 0, {*sim::parseFaultRule("drop@0x37#1x3")}});  // the chip id is never read
    const BoardEnding failed = programBoard(1);
    EXPECT_EQ(failed.record.cause, FailureCause::Identify);
    EXPECT_FALSE(failed.record.identity);
    EXPECT_TRUE(failed.record.fields.empty());
    EXPECT_EQ(given(plan.fields[0].pool), 0u);

    // An empty plan lifts the fault, so the next run on the same target goes through.
    target.setFaultPlan({});
    const BoardEnding next = programBoard(2);
    ASSERT_EQ(next.outcome, RunOutcome::Succeeded);
    EXPECT_EQ(next.record.identity, kFirstAddress) << "the value went back to its pool";
    EXPECT_EQ(flashNvds(), expectedNvds(kFirstAddress));
}

TEST_F(BoardFieldsTest, ABoardThatComesBackUnderRefuseIsNotProgrammed)
{
    plan.fields = {counterField(kFirstAddress, kFirstAddress + 9), nameField(), crcField()};
    ASSERT_EQ(programBoard(1).outcome, RunOutcome::Succeeded);
    const Bytes programmed = flashNvds();
    // The record has to know the address as given before the board comes back, or the run below
    // would not be the rework case this test is about.
    ASSERT_EQ(store.identityGiven(plan.fields[0].pool, kFirstAddress), std::optional<bool>(true));

    plan.fields[0].rework = ReworkPolicy::Refuse;
    const BoardEnding refused = programBoard(2);
    // The kind is Ran, not PoolExhausted: the run did start, and it ended as failed with Rework as
    // its cause.
    ASSERT_EQ(refused.kind, BoardEnding::Kind::Ran);
    EXPECT_EQ(refused.outcome, RunOutcome::Failed);
    EXPECT_EQ(refused.record.cause, FailureCause::Rework);
    EXPECT_NE(refused.record.message.find("bdaddr"), std::string::npos) << refused.record.message;
    EXPECT_NE(refused.record.message.find(hexText(kFirstAddress, 12)), std::string::npos) << refused.record.message;
    EXPECT_EQ(flashNvds(), programmed) << "the flash untouched";
    EXPECT_EQ(given(plan.fields[0].pool), 1u) << "the value reserved for it went back";

    // A blank board under refuse gets a new value.
    target.insertBoard();
    const BoardEnding blank = programBoard(3);
    ASSERT_EQ(blank.outcome, RunOutcome::Succeeded);
    // The second address, not the third: the one reserved for the refused run was returned and is
    // given out here.
    EXPECT_EQ(flashNvds(), expectedNvds(kFirstAddress + 1));
}

TEST_F(BoardFieldsTest, ABoardThatComesBackUnderKeepKeepsItsValueAndUnderNewGetsAnother)
{
    plan.fields = {counterField(kFirstAddress, kFirstAddress + 9), nameField(), crcField()};
    ASSERT_EQ(programBoard(1).outcome, RunOutcome::Succeeded);
    ASSERT_EQ(store.identityGiven(plan.fields[0].pool, kFirstAddress), std::optional<bool>(true));

    plan.fields[0].rework = ReworkPolicy::Keep;
    const BoardEnding kept = programBoard(2);
    ASSERT_EQ(kept.outcome, RunOutcome::Succeeded) << kept.reason;
    // The flash is the same as after the first run, and the name and checksum are again derived
    // from the kept address.
    EXPECT_EQ(flashNvds(), expectedNvds(kFirstAddress));
    EXPECT_EQ(kept.record.identity, kFirstAddress);
    ASSERT_FALSE(kept.record.fields.empty());
    EXPECT_EQ(kept.record.fields[0].given, BoardFieldValue::Given::Kept);
    const std::optional<IdentitySpaceState> space = store.identitySpace(plan.fields[0].pool);
    ASSERT_TRUE(space);
    // A kept value is counted under kept and does not raise given, so the pool loses nothing when
    // a board is programmed again.
    EXPECT_EQ(space->given, 1u) << "the value reserved for it went back";
    EXPECT_EQ(space->kept, 1u);

    plan.fields[0].rework = ReworkPolicy::New;
    const BoardEnding renewed = programBoard(3);
    ASSERT_EQ(renewed.outcome, RunOutcome::Succeeded);
    // The next unused address. The kept run used none up, so this is the first plus 1.
    EXPECT_EQ(renewed.record.identity, kFirstAddress + 1) << "the old value stays spent";
    EXPECT_EQ(flashNvds(), expectedNvds(kFirstAddress + 1));
}

TEST_F(BoardFieldsTest, AListGivesItsValuesInFileOrderAndRunningOutStopsTheFixture)
{
    plan.fields = {serialField({"KX40-000123", "KX40-000124"})};
    // The plan has a single list field, so the front entry is its list. The store is asked about
    // this one before any board has run.
    const ValueList list = fieldValueLists(plan.fields, {}).front();
    ASSERT_EQ(store.listValuesTaken(list), std::optional<std::uint64_t>(0));
    for (std::uint32_t board = 1; board <= 2; ++board) {
        const BoardEnding ending = programBoard(board);
        ASSERT_EQ(ending.outcome, RunOutcome::Succeeded) << ending.reason;
        const std::string value = plan.fields[0].listValues[board - 1];
        const Bytes flash = flashNvds();
        // Compares as many bytes as the value has, 11 of the field's 12, and says nothing about
        // the byte left over.
        EXPECT_EQ(std::string(flash.begin() + kSerialOffset, flash.begin() + kSerialOffset + value.size()), value);
        ASSERT_EQ(ending.record.fields.size(), 1u);
        EXPECT_EQ(ending.record.fields[0].value, value);
    }
    // Two values and a third board: the list ends with the same kind as a used-up counter pool,
    // and the reason names the space.
    const BoardEnding out = programBoard(3);
    EXPECT_EQ(out.kind, BoardEnding::Kind::PoolExhausted);
    EXPECT_EQ(out.reason, "the list of space serial is used up: every value has been given");
}

// The set-up: lists read once, fields checked against the images and their
// spaces against the record, before any board.
class FieldSetupTest : public testing::Test {
protected:
    // Builds a request that is complete apart from its fields. Unlike in BoardFieldsTest, the
    // store is handed over without being opened here.
    FieldSetupTest() : record(sqliteAt(dir.path("record.sqlite"))), store(record)
    {
        request.run.appPath = dir.write("app.bin", pagePattern(600, 0x21));
        request.run.options.downloadApp = true;
        request.run.nvdsPath = dir.write("cfg.nvds", pagePattern(kNvdsSize, 0x5A));
        request.run.options.downloadNvds = true;
        request.ports = {dir.path("fx1")};
        request.station = "line-1";
        request.record = record;
        // Counts the links the set-up asks for, which shows whether it got as far as a port. Their
        // opens are scripted to fail, so no board is ever reached.
        request.makeLink = [this] {
            ++linksMade;
            auto link = std::make_unique<test::ScriptedLink>(clock);
            link->failNextOpens(1000, "Input/output error");
            return link;
        };
        request.checkObserver = [this](std::size_t) -> IObserver& { return observer; };
        request.store = &store;
    }

    test::TempFolder dir;
    RecordLocation record;
    SqlRecordStore store;
    test::FakeClock clock;
    test::RecordingObserver observer;
    int linksMade = 0;
    StationRequest request;
};

TEST_F(FieldSetupTest, EachCounterFieldsSpaceIsShownWithWhatItHasGivenAndLeft)
{
    request.identity = IdentityPool{"nvds", 0x100, 4, 1, 100};
    request.fields = {counterField(kFirstAddress, kFirstAddress + 9), nameField(), crcField()};
    const StationSetup setup = prepareStation(request);
    ASSERT_TRUE(setup.ready()) << setup.problem->text;
    ASSERT_EQ(setup.plans.size(), 1u);
    EXPECT_EQ(setup.plans[0].fields.size(), 3u);
    // The identity's space comes first, then the counter's. The text and checksum fields draw on
    // no pool and add no space.
    ASSERT_EQ(setup.facts.spaces.size(), 2u);
    // The range is padded to the pool's width: 4 bytes give 8 digits, and the 6-byte addresses
    // below give 12.
    EXPECT_EQ(identitySpaceText(setup.facts.spaces[0]), "identity space identity: 0 given, 100 left in 0x00000001-0x00000064");
    EXPECT_EQ(identitySpaceText(setup.facts.spaces[1]),
              "identity space bdaddr: 0 given, 10 left in 0xc0ffee000001-0xc0ffee00000a");

    // A copy with made-up counts, to check the wording alone. Ten values less the 3 given in the
    // range leave 7; the 2 kept are shown but not subtracted.
    IdentitySpaceFacts kept = setup.facts.spaces[1];
    kept.state.given = 3;
    kept.state.givenInRange = 3;
    kept.state.kept = 2;
    EXPECT_EQ(identitySpaceText(kept), "identity space bdaddr: 3 given, 2 kept, 7 left in 0xc0ffee000001-0xc0ffee00000a");
    EXPECT_EQ(spaceSummary({setup.facts.spaces[0], kept}),
              "space     given  kept  left\n"
              "identity      0     0   100\n"
              "bdaddr        3     2     7\n");
}

TEST_F(FieldSetupTest, BadFieldsStopTheStationBeforeAnyPortIsTried)
{
    struct Case {
        const char* name;
        std::vector<BoardField> fields;
        bool withIdentity;
    };
    // Renamed in both the field and its pool so that they still agree. The identity pool names no
    // space of its own and goes by "identity", so the two now clash.
    BoardField shared = counterField(kFirstAddress, kFirstAddress + 9);
    shared.space = "identity";
    shared.pool.space = "identity";
    // Has no values yet and points to a path where nothing was written, so the set-up's reading of
    // the list must fail.
    BoardField missingList = serialField({});
    missingList.listFile = dir.path("no-such-list.txt");
    const Case cases[] = {
        {"the identity's space", {shared}, true},
        {"a list file that is not there", {missingList}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in each round because the request is shared: without the reset the second case would
        // still carry the first one's identity.
        request.identity = c.withIdentity ? std::optional<IdentityPool>(IdentityPool{"nvds", 0x100, 4, 1, 100})
                                          : std::nullopt;
        request.fields = c.fields;
        const StationSetup setup = prepareStation(request);
        ASSERT_FALSE(setup.ready());
        EXPECT_EQ(setup.problem->check, StationProblem::Check::Fields);
        EXPECT_FALSE(setup.problem->text.empty());
        // The counter is not reset between rounds, so 0 at the end covers both cases.
        EXPECT_EQ(linksMade, 0);
    }
}

}  // namespace
}  // namespace halyard
