// A fixture's loop against the in-process simulated fixture on a manual
// clock, writing a real SQLite record: boards one after another, each with
// its identity in its flash and its row; a failed board that stays in its
// bootloader is not taken for the next one; a run that never erased gives its
// identity back; a record that fails stops the station with the flash
// untouched; several fixtures on threads of their own, each with its own
// connection to one record, share the board limit and the identity pool.
#include "production/identity.h"
#include "protocol/crc16.h"
#include "record/sql_record_store.h"
#include "sim/sim_link.h"
#include "sim/sim_target.h"
#include "station/fixture_loop.h"
#include "station/record_wait.h"
#include "tests/support/test_bytes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace halyard {
namespace {

using test::Bytes;
using test::pagePattern;

// The same offset serves the file and the flash: the NVDS image lies at the start of the simulated
// flash, so identityIn() reads the value back at this index without adding a base address.
constexpr std::uint32_t kIdentityOffset = 16;
// The value fills six bytes exactly, so an identity cut short or written in the wrong byte order
// shows up. Its text form is spelled out again in FaultyStore::lastError() and in the expected
// conflict reason, so the three change together.
constexpr std::uint64_t kFirstIdentity = 0xC0FFEE000001;

// A real store, with calls that can be made to fail as a broken disk or a
// lost server would.
class FaultyStore final : public IRecordStore {
public:
    // The wrapped store is held by reference and not owned. It has to outlive this object, which
    // is why the tests declare the real store first.
    explicit FaultyStore(IRecordStore& store) : m_store(store) {}

    // A name listed here fails at every call until the test takes it out. "reserve", "spend",
    // "used", "release" and "keep" each cover both the identity call and its list value twin.
    std::set<std::string> failing;  // "start", "spend", "finish", ...
    // Calls that fail as a record away would (Unavailable), that many times
    // each before they go through; -1: until the test says otherwise.
    std::map<std::string, int> unavailable;
    // Entries in `unavailable` ignore this field, since lastError() reports them as Unavailable
    // whatever it holds.
    RecordError::Kind failKind = RecordError::Kind::Write;  // of the calls in `failing`
    // Counts both sorts of simulated failure, so a test can tell how many times the loop tried a
    // call. A failure of the real store is not counted.
    std::size_t callsFailed = 0;

    bool open() override { return m_store.open(); }
    void close() override { m_store.close(); }
    RecordError lastError() const override
    {
        // The flags describe the last call that went through fails(). When that call was let
        // through, the real store's own error is passed on, so a genuine SQLite failure still
        // reaches the test.
        if (!m_failed)
            return m_store.lastError();
        if (m_away)
            return RecordError{RecordError::Kind::Unavailable, "the test record", "no answer within 6 s"};
        // A conflict carries two more fields than other errors, the space and the value. The
        // reason expected in the conflict case is built from them and from the detail "board 7
        // holds it".
        if (failKind == RecordError::Kind::Conflict)
            return RecordError{failKind, "the test record", "board 7 holds it", "identity", "0xC0FFEE000001"};
        return RecordError{failKind, "the test record", "disk I/O error"};
    }
    std::optional<std::int64_t> startBoard(const BoardRecord& r) override
    {
        // A simulated failure is decided before the real store is called, so it leaves no trace in
        // the SQLite record. The row counts that the tests expect afterwards rest on this.
        return fails("start") ? std::nullopt : m_store.startBoard(r);
    }
    bool finishBoard(std::int64_t id, const BoardRecord& r) override
    {
        // The short circuit keeps the real store out of a failed call: finishBoard() is not
        // reached when fails() returns true. The other calls that return bool follow the same
        // pattern.
        return !fails("finish") && m_store.finishBoard(id, r);
    }
    IdentityReservation reserveIdentity(std::int64_t id, const IdentityPool& p) override
    {
        return fails("reserve") ? IdentityReservation{} : m_store.reserveIdentity(id, p);
    }
    bool spendIdentity(const IdentityPool& p, std::uint64_t v) override
    {
        return !fails("spend") && m_store.spendIdentity(p, v);
    }
    bool markIdentityUsed(const IdentityPool& p, std::uint64_t v) override
    {
        return !fails("used") && m_store.markIdentityUsed(p, v);
    }
    bool releaseIdentity(const IdentityPool& p, std::uint64_t v) override
    {
        return !fails("release") && m_store.releaseIdentity(p, v);
    }
    ValueReservation reserveListValue(std::int64_t id, const ValueList& l) override
    {
        return fails("reserve") ? ValueReservation{} : m_store.reserveListValue(id, l);
    }
    bool spendListValue(const ValueList& l, const std::string& v) override
    {
        return !fails("spend") && m_store.spendListValue(l, v);
    }
    bool markListValueUsed(const ValueList& l, const std::string& v) override
    {
        return !fails("used") && m_store.markListValueUsed(l, v);
    }
    bool releaseListValue(const ValueList& l, const std::string& v) override
    {
        return !fails("release") && m_store.releaseListValue(l, v);
    }
    // The queries from here on that lack a fails() check go straight to the real store. They
    // cannot be made to fail, and they leave the flags behind lastError() as they were.
    std::optional<std::uint64_t> listValuesTaken(const ValueList& l) override { return m_store.listValuesTaken(l); }
    std::optional<IdentitySpaceState> listSpace(const ValueList& l) override { return m_store.listSpace(l); }
    std::optional<bool> identityGiven(const IdentityPool& p, std::uint64_t v) override
    {
        return m_store.identityGiven(p, v);
    }
    std::optional<bool> listValueGiven(const ValueList& l, const std::string& v) override
    {
        return m_store.listValueGiven(l, v);
    }
    bool keepIdentity(const IdentityPool& p, std::uint64_t v) override
    {
        return !fails("keep") && m_store.keepIdentity(p, v);
    }
    bool keepListValue(const ValueList& l, const std::string& v) override
    {
        return !fails("keep") && m_store.keepListValue(l, v);
    }
    std::optional<std::uint64_t> identitiesTaken(const IdentityPool& p) override { return m_store.identitiesTaken(p); }
    std::optional<IdentitySpaceState> identitySpace(const IdentityPool& p) override { return m_store.identitySpace(p); }
    std::optional<std::vector<IdentityDuplicate>> duplicateIdentities() override
    {
        return m_store.duplicateIdentities();
    }
    std::optional<std::vector<BoardRecord>> records() override { return m_store.records(); }

private:
    // Decides whether the named call fails and sets the flags lastError() reads, so it must run
    // exactly once per store call. With unavailable["start"] = 5 the first five calls fail while
    // the count drops to 0, and the sixth goes through. With -1 the count is neither zero nor
    // positive, so it is not lowered and the record stays away.
    bool fails(const char* call)
    {
        const auto away = unavailable.find(call);
        m_away = away != unavailable.end() && away->second != 0;
        if (m_away && away->second > 0)
            --away->second;
        // A call named in both lists fails either way, but lastError() tests m_away first and
        // reports it as Unavailable until its count has run out.
        m_failed = m_away || failing.count(call) != 0;
        callsFailed += m_failed ? 1 : 0;
        return m_failed;
    }
    IRecordStore& m_store;
    bool m_failed = false;
    bool m_away = false;
};

RecordLocation sqliteAt(const QString& path)
{
    RecordLocation location;
    location.path = path.toStdString();
    return location;
}

// Keeps what the loop reports, in order, for the test to compare with the record and the flash. It
// has no lock: with threads, each fixture has its own Reports, and the test reads it after the
// join.
class Reports final : public IFixtureObserver {
public:
    std::vector<BoardRecord> boards;
    std::vector<std::uint32_t> waits;
    std::vector<std::string> messages;
    // Stays empty until the loop reports its stop, so a missing report can be told from any real
    // stop reason.
    std::optional<FixtureStop> stop;
    std::string reason;
    std::vector<std::string> recordWaits;  // each wait's reason, "back" when the record answered again
    // Runs inside the loop's own call to recordWaiting(), so a test can act at the very moment a
    // wait begins without a second thread.
    std::function<void()> whenWaiting;

    void recordWaiting(const RecordError& error) override
    {
        recordWaits.push_back(recordWaitingText(error));
        // Most tests set no hook, and calling an empty std::function would throw
        // std::bad_function_call.
        if (whenWaiting)
            whenWaiting();
    }
    void recordBack() override { recordWaits.push_back("back"); }
    void showMessage(const Message& m) override { messages.push_back(m.text); }
    void waitingForBoard(std::uint32_t board) override { waits.push_back(board); }
    void boardEnded(const BoardRecord& r) override { boards.push_back(r); }
    void fixtureStopped(FixtureStop why, const std::string& text) override
    {
        stop = why;
        reason = text;
    }
};

// A fixture of a station with threads: its own simulated target, link and
// manual clock, driven only by its own thread, where a board is taken out
// (its flash kept) and the next put in every minute of the fixture's time.
class ThreadedFixture {
public:
    ThreadedFixture(const sim::SimConfig& config, std::uint32_t firstSwapMs)
        : target(config, clock), link(target, clock, [this](std::uint32_t ms) { letTimePass(ms); })
    {
        // Fills in the whole hour ahead, because how many boards this fixture will get is not
        // known. With a first swap at 60,000 ms, boards leave at 60,000, 120,000 and so on up to
        // 3,540,000, each followed 400 ms later by the next: 59 swaps.
        for (std::uint32_t at = firstSwapMs; at < kGiveUpAtMs; at += 60'000) {
            m_swaps[at] = false;
            m_swaps[at + 400] = true;
        }
    }

    // The flash of the fixture's board number `board` (1 = the one in it at
    // the start), empty when there was no such board; the fixture's thread
    // has ended.
    Bytes flashOf(std::size_t board) const
    {
        // Boards leave in the order they were numbered, so board 1 is at index 0. A board that has
        // been taken out is read from its saved copy, as the target by then holds another one.
        if (board <= removedFlashes.size())
            return removedFlashes[board - 1];
        // Of the boards not yet taken out, the target can answer for the current one alone. The
        // empty result for any higher number is what ends the test's walk over the untouched
        // boards.
        if (board != target.boardNumber() || !target.boardPresent())
            return {};
        return Bytes(target.flash().begin(), target.flash().end());
    }

    // The declaration order matters: target is built from clock, and link from both, so each must
    // exist before the next.
    sim::ManualClock clock;
    sim::SimTarget target;
    sim::SimLink link;
    Reports reports;
    std::vector<Bytes> removedFlashes;
    // Not owned. The test sets it before the thread starts; while it is null, the time limit in
    // letTimePass() has no effect.
    StationControl* control = nullptr;  // interrupted when the loop runs too long

private:
    // The link calls this when simulated time is to pass, so boards are swapped in the middle of
    // whatever the loop is waiting for. One step may cover several events: going from 59,900 to
    // 60,500 ms takes the old board out and puts the next one in, in that order, because the map
    // is sorted by time.
    void letTimePass(std::uint32_t ms)
    {
        clock.advance(ms);
        while (!m_swaps.empty() && m_swaps.begin()->first <= clock.nowMs()) {
            // The flag is copied first, since erasing the entry ends its life.
            const bool insert = m_swaps.begin()->second;
            m_swaps.erase(m_swaps.begin());
            if (insert) {
                target.insertBoard();
            } else {
                // The flash is saved while the board is still in. After the swap the target shows
                // the next board's flash.
                removedFlashes.emplace_back(target.flash().begin(), target.flash().end());
                target.removeBoard();
            }
        }
        // Testing interrupted() first keeps the failure to a single report, as time may pass
        // several more times while the loop winds down.
        if (clock.nowMs() > kGiveUpAtMs && control && !control->interrupted()) {
            ADD_FAILURE() << "the loop was still running after " << kGiveUpAtMs << " ms";
            control->interrupt();
        }
    }
    static constexpr std::uint32_t kGiveUpAtMs = 3'600'000;
    std::map<std::uint32_t, bool> m_swaps;  // time: insert (true) or remove (false)
};

// Sets up one simulated fixture, a plan with both images in memory and an SQLite record in a
// temporary directory. Tests schedule their swaps, call run() and then compare three views of the
// same boards: the reports, the record's rows and the flash.
class FixtureLoopTest : public testing::Test {
protected:
    FixtureLoopTest()
        : target(fixtureConfig(), clock),
          link(target, clock, [this](std::uint32_t ms) { letTimePass(ms); }),
          sqlite(sqliteAt(dir.filePath("record.sqlite"))),
          store(sqlite)
    {
        images->app.length = 3000;
        const Bytes app = pagePattern(3000, 1);
        std::copy(app.begin(), app.end(), images->app.bytes.begin());
        images->app.crc = crc16(app.data(), app.size());
        // Derives the address from the second little-endian word of the image: the low two bits
        // are cleared and bit 28 is set. A word of 0x00001237 would give 0x10001234.
        images->app.resetAddress = (readLe32(&app[4]) & ~3u) | 0x10000000u;
        // A different seed from the application's keeps the two images distinct, so one written in
        // place of the other would not compare equal.
        nvds = pagePattern(512, 2);
        std::copy(nvds.begin(), nvds.end(), images->nvds.bytes.begin());
        images->nvds.length = static_cast<std::uint32_t>(nvds.size());
        const std::string nvdsPath = dir.filePath("cfg.nvds").toStdString();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any loop can use the path.
        std::ofstream(nvdsPath, std::ios::binary).write(reinterpret_cast<const char*>(nvds.data()),
                                                        static_cast<std::streamsize>(nvds.size()));

        plan.station = "line-1";
        plan.request.portName = "sim0";
        plan.request.appPath = "/images/app.bin";
        plan.request.nvdsPath = nvdsPath;
        plan.options.downloadNvds = true;
        // The plan holds a plain pointer, and the copies made for the threads share it. The
        // fixture's `images` member owns the object and must live as long as any loop that uses
        // the plan.
        plan.images = images.get();
        // The pool covers 100 values, both ends included, far more than any test uses up. The test
        // of an exhausted pool moves the last value down.
        plan.identity = IdentityPool{"nvds", kIdentityOffset, 6, kFirstIdentity, kFirstIdentity + 99};
        // A constructor cannot use the ASSERT macros, which return from the function. If opening
        // fails, this is recorded and the test body still runs.
        EXPECT_TRUE(sqlite.open()) << sqlite.errorString();
    }

    static sim::SimConfig fixtureConfig()
    {
        sim::SimConfig config;
        config.fixture = true;
        return config;
    }

    // The board is taken out at `atMs` on the manual clock (its flash is
    // kept) and the next one goes in a moment later, as hands swap them.
    void insertBoardAt(std::uint32_t atMs)
    {
        // Nothing happens yet: the entries wait until the clock reaches them in letTimePass().
        // Call this before run(), which returns only when the loop has ended.
        m_inserts[atMs] = false;
        m_inserts[atMs + 400] = true;
    }

    // An empty `boards` sets no limit, so something else has to end the loop.
    FixtureResult run(std::optional<std::uint32_t> boards)
    {
        // The control is a member, not a local, so that letTimePass() can interrupt a loop that
        // runs too long and tests can query it after run() returns.
        control = std::make_unique<StationControl>(1, boards);
        FixtureLoop loop(link, clock, reports, store, *control, 0, plan);
        return loop.run();
    }

    std::uint64_t identityIn(const Bytes& flash) const
    {
        // The identity is stored with its lowest byte first: 0xC0FFEE000001 lies in flash as 01 00
        // 00 EE FF C0. Each byte is widened to 64 bits before the shift, which goes up to 40 and
        // would not fit an int.
        std::uint64_t value = 0;
        for (unsigned i = 0; i < 6; ++i)
            value |= std::uint64_t{flash[kIdentityOffset + i]} << (8 * i);
        return value;
    }
    Bytes flashNow() const { return Bytes(target.flash().begin(), target.flash().end()); }

    // Reads the SQLite store directly, past the wrapper. A failed read gives an empty list, which
    // the tests then see as a wrong number of rows.
    std::vector<BoardRecord> records() { return sqlite.records().value_or(std::vector<BoardRecord>{}); }

    // Declared before the store, and so destroyed after it: the directory is removed once the
    // database in it has been let go.
    QTemporaryDir dir;
    sim::ManualClock clock;
    sim::SimTarget target;
    sim::SimLink link;
    SqlRecordStore sqlite;
    FaultyStore store;
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
    Bytes nvds;
    BoardPlan plan;
    Reports reports;
    std::unique_ptr<StationControl> control;
    std::vector<Bytes> removedFlashes;  // each replaced board's flash, in order

private:
    void letTimePass(std::uint32_t ms)
    {
        clock.advance(ms);
        while (!m_inserts.empty() && m_inserts.begin()->first <= clock.nowMs()) {
            const bool insert = m_inserts.begin()->second;
            m_inserts.erase(m_inserts.begin());
            if (insert) {
                target.insertBoard();
            } else {
                // Copies the outgoing board's flash before removal, so removedFlashes[0] is the
                // first board's. The board still in place at the end is not in the list and is
                // read with flashNow().
                removedFlashes.push_back(flashNow());
                target.removeBoard();
            }
        }
        // A loop that never ends is a failure, not a hang.
        if (clock.nowMs() > kGiveUpAtMs && control && !control->interrupted()) {
            ADD_FAILURE() << "the loop was still running after " << kGiveUpAtMs << " ms";
            control->interrupt();
        }
    }
    static constexpr std::uint32_t kGiveUpAtMs = 3'600'000;
    std::map<std::uint32_t, bool> m_inserts;  // time: insert (true) or remove (false)
};

TEST_F(FixtureLoopTest, BoardsOneAfterAnotherEachGetTheNextIdentityInFlashAndRecord)
{
    // One board is in the fixture from the start, so two swaps make three boards.
    insertBoardAt(60'000);
    insertBoardAt(120'000);
    const FixtureResult result = run(3);
    EXPECT_EQ(result.stop, FixtureStop::Finished);
    EXPECT_EQ(result.tally.passed, 3u);
    EXPECT_EQ(target.boardNumber(), 3u);
    EXPECT_GE(clock.nowMs(), 120'000u) << "the loop waited for each board as it came";
    EXPECT_EQ(reports.waits, (std::vector<std::uint32_t>{1, 2, 3}));

    // Puts the three boards in order: the two that were taken out, then the one still in the
    // fixture.
    std::vector<Bytes> flashes = removedFlashes;
    flashes.push_back(flashNow());
    const std::vector<BoardRecord> rows = records();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t expected = kFirstIdentity + i;
        EXPECT_EQ(identityIn(flashes[i]), expected);
        // Builds the image this board should hold: the file's bytes with the six identity bytes
        // laid over them, lowest first. The comparison covers these 512 bytes and catches a write
        // that spilled over beside the identity.
        Bytes written = nvds;
        for (unsigned b = 0; b < 6; ++b)
            written[kIdentityOffset + b] = static_cast<std::uint8_t>(expected >> (8 * b));
        EXPECT_TRUE(std::equal(written.begin(), written.end(), flashes[i].begin())) << "the rest is the file's";

        const BoardRecord& row = rows[i];
        // The row read back from SQLite must equal the record the loop reported, so every field
        // compared by the operator has to survive the trip through the database.
        EXPECT_EQ(row, reports.boards[i]);
        EXPECT_EQ(reports.boards[i].identitySpace, "identity");
        EXPECT_EQ(row.result, BoardResult::Passed);
        EXPECT_EQ(row.station, "line-1");
        EXPECT_EQ(row.port, "sim0");
        EXPECT_EQ(row.board, i + 1);
        EXPECT_EQ(row.identity, expected);
        EXPECT_EQ(row.identityWidth, 6u);
        EXPECT_EQ(row.chipId, 0x2C00u);
        EXPECT_EQ(row.bootloaderVersion, 0x00010203u);
        // Both parts are dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(row.app && row.nvds);
        EXPECT_EQ(row.app->fileName, "app.bin");
        EXPECT_EQ(row.app->size, 3000u);
        EXPECT_EQ(row.nvds->crc16, crc16(written.data(), written.size())) << "the CRC of the bytes this board got";
        EXPECT_TRUE(row.eraseMs && row.programMs && row.verifyMs && row.totalMs);
        EXPECT_FALSE(row.endedUtc.empty());
    }
}

TEST_F(FixtureLoopTest, AFailedBoardLeftInItsBootloaderIsNotTakenForTheNextAndItsErasedIdentityStaysSpent)
{
    // At 9600 baud the failed board's bootloader answers the station's sync
    // bytes: it must be taken out before an answer counts again.
    plan.request.baudRow = 2;
    sim::FaultPlan faults;
    // Three drops use up the three attempts named in the expected message, so the page cannot
    // succeed on a later try.
    faults.rules.push_back(*sim::parseFaultRule("drop@0x45#1x3"));  // the first page fails three times
    target.setFaultPlan(faults);
    insertBoardAt(60'000);
    const FixtureResult result = run(2);

    EXPECT_EQ(target.boardNumber(), 2u);
    // The second result can only belong to the new board if the loop was still waiting when the
    // swap came at 60,000 ms.
    EXPECT_GE(clock.nowMs(), 60'000u);
    ASSERT_EQ(reports.boards.size(), 2u);
    EXPECT_EQ(result.tally.failed, 1u);
    EXPECT_EQ(result.tally.passed, 1u);
    const BoardRecord& failed = reports.boards[0];
    EXPECT_EQ(failed.result, BoardResult::Failed);
    EXPECT_EQ(failed.cause, FailureCause::Program);
    EXPECT_EQ(failed.message, "Operation Failed!: no status 3 for ProgramData at 0x00001100 after 3 attempts");
    EXPECT_EQ(failed.identity, kFirstIdentity) << "its erase began: the value stays with it";
    // The pool moves on by one: the failed board keeps 0xC0FFEE000001 and the next one gets
    // 0xC0FFEE000002.
    EXPECT_EQ(reports.boards[1].identity, kFirstIdentity + 1);
    EXPECT_EQ(identityIn(flashNow()), kFirstIdentity + 1);
    EXPECT_EQ(records(), reports.boards);
}

TEST_F(FixtureLoopTest, ARunThatNeverReachedItsEraseGivesItsIdentityBackAndItsRowNoLongerClaimsIt)
{
    sim::FaultPlan faults;
    // The failure has to come before the erase. That is the difference from the test above, where
    // the erase had begun and the value was kept.
    faults.rules.push_back(*sim::parseFaultRule("drop@0x37#1x3"));  // the chip id is never read
    target.setFaultPlan(faults);
    insertBoardAt(60'000);
    run(2);

    ASSERT_EQ(reports.boards.size(), 2u);
    EXPECT_EQ(reports.boards[0].result, BoardResult::Failed);
    EXPECT_EQ(reports.boards[0].cause, FailureCause::Identify);
    EXPECT_EQ(reports.boards[0].message, "Reading chip id is failed!: no response for ReadChipId after 3 attempts");
    EXPECT_EQ(reports.boards[1].cause, FailureCause::None);
    EXPECT_FALSE(reports.boards[0].identity);
    EXPECT_EQ(reports.boards[1].result, BoardResult::Passed);
    EXPECT_EQ(reports.boards[1].identity, kFirstIdentity) << "the value went back to the pool";
    EXPECT_EQ(records(), reports.boards);
}

TEST_F(FixtureLoopTest, ARecordThatCannotBeWrittenStopsTheStationBeforeTheFlashIsTouched)
{
    struct Case {
        const char* call;
        std::size_t rows;  // rows the record holds afterwards
        const char* reason;
    };
    // The row counts follow from the order of the calls: a failed "start" leaves no row, while
    // "reserve" and "spend" come after the row was made and leave one.
    const Case cases[] = {
        {"start", 0, "cannot write the record the test record: disk I/O error"},
        {"reserve", 1, "cannot write the record the test record: disk I/O error"},
        {"spend", 1, "cannot write the record the test record: disk I/O error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A fresh record and board for each case.
        target.removeBoard();
        // A new board brings an erased flash, which the check for 0xFF below depends on. The
        // target is shared by the cases, and so is the clock, which runs on from one to the next.
        target.insertBoard();
        QTemporaryDir caseDir;
        SqlRecordStore caseRecord(sqliteAt(caseDir.filePath("r.sqlite")));
        ASSERT_TRUE(caseRecord.open());
        FaultyStore faulty(caseRecord);
        faulty.failing = {c.call};
        Reports caseReports;
        // Two fixtures are declared though one loop runs, so that the cancel flag of fixture 1
        // shows whether the stop reached the rest of the station.
        StationControl caseControl(2, 5);

        FixtureLoop loop(link, clock, caseReports, faulty, caseControl, 0, plan);
        const FixtureResult result = loop.run();
        EXPECT_EQ(result.stop, FixtureStop::RecordFailed);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(caseReports.reason, c.reason);
        EXPECT_EQ(caseControl.stopReason(), c.reason) << "the whole station stops";
        EXPECT_TRUE(caseControl.cancelFlag(1).load()) << "the other fixture stops waiting";
        EXPECT_TRUE(std::all_of(target.flash().begin(), target.flash().end(),
                                [](std::uint8_t b) { return b == 0xFF; }))
            << "nothing erased or written";
        EXPECT_EQ(caseRecord.records()->size(), c.rows);
        // The name is made a std::string because comparing two char pointers would compare
        // addresses.
        if (c.rows == 1 && std::string(c.call) == "spend") {
            // The board's run ended at the record, and its row says so.
            ASSERT_EQ(caseReports.boards.size(), 1u);
            EXPECT_EQ(caseReports.boards[0].result, BoardResult::Failed);
            EXPECT_EQ(caseReports.boards[0].cause, FailureCause::Record);
            EXPECT_EQ(caseReports.boards[0].message, "Operation Failed!: " + std::string(c.reason));
        }
    }
}

TEST_F(FixtureLoopTest, ABoardWaitsForARecordThatDoesNotAnswerSaysSoOnceAndGoesOnWhenItAnswers)
{
    // Every call a board makes, held up in turn: the board waits (its flash
    // untouched until the record has its identity spent), then ends as if
    // nothing had happened.
    for (const char* call : {"start", "reserve", "spend", "used", "finish"}) {
        SCOPED_TRACE(call);
        target.removeBoard();
        target.insertBoard();
        QTemporaryDir caseDir;
        SqlRecordStore caseRecord(sqliteAt(caseDir.filePath("r.sqlite")));
        ASSERT_TRUE(caseRecord.open());
        FaultyStore faulty(caseRecord);
        // Five tries fail and the sixth goes through, which gives the exact count of 5 checked
        // below.
        faulty.unavailable[call] = 5;
        Reports caseReports;
        StationControl caseControl(1, 1);
        // The clock is not reset between cases, so the time waited is measured from here.
        const std::uint32_t startMs = clock.nowMs();

        FixtureLoop loop(link, clock, caseReports, faulty, caseControl, 0, plan);
        const FixtureResult result = loop.run();
        EXPECT_EQ(result.stop, FixtureStop::Finished);
        EXPECT_EQ(result.tally.passed, 1u);
        EXPECT_EQ(faulty.callsFailed, 5u);
        EXPECT_EQ(caseReports.recordWaits,
                  (std::vector<std::string>{"waiting for the record: no answer within 6 s", "back"}))
            << "said once, not at every try";
        EXPECT_GE(clock.nowMs() - startMs, 5 * kRecordRetryMs) << "a try every second";
        EXPECT_TRUE(caseControl.stopReason().empty()) << "the station goes on";
        const std::vector<BoardRecord> rows = caseRecord.records().value();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].result, BoardResult::Passed);
        EXPECT_EQ(rows[0].identity, kFirstIdentity);
        EXPECT_EQ(identityIn(flashNow()), kFirstIdentity);
        // One value is given, even when "reserve" or "spend" was tried six times: the retries take
        // no second identity.
        EXPECT_EQ(caseRecord.identitySpace(*plan.identity)->given, 1u);
    }
}

TEST_F(FixtureLoopTest, AnInterruptEndsTheWaitForTheRecordAtOnceAndEveryOtherFailureStopsWithoutWaiting)
{
    struct Case {
        const char* call;
        bool interrupt;           // the operator interrupts while the board waits
        // Has no effect in the interrupted cases, where the error comes from `unavailable`.
        RecordError::Kind kind;   // else: a failure that does not pass
        FixtureStop stop;
        bool stationStops;
        std::size_t boardsShown;
    };
    const Case cases[] = {
        // Before the flash is touched: nothing shown, the station interrupted.
        {"start", true, RecordError::Kind::Unavailable, FixtureStop::Finished, false, 0},
        // After the run: the chip is right but its row is not complete, and
        // the board is shown with the failed ones.
        {"finish", true, RecordError::Kind::Unavailable, FixtureStop::Finished, false, 1},
        // A failure a retry cannot mend is not waited for.
        {"start", false, RecordError::Kind::Write, FixtureStop::RecordFailed, true, 0},
        // A value given to another board meanwhile stops this fixture only.
        {"spend", false, RecordError::Kind::Conflict, FixtureStop::RecordConflict, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.interrupt ? " interrupted" : " fails"));
        target.removeBoard();
        target.insertBoard();
        QTemporaryDir caseDir;
        SqlRecordStore caseRecord(sqliteAt(caseDir.filePath("r.sqlite")));
        ASSERT_TRUE(caseRecord.open());
        FaultyStore faulty(caseRecord);
        if (c.interrupt) {
            // The record does not come back by itself, so the interrupt is the one thing that can
            // end this wait.
            faulty.unavailable[c.call] = -1;
        } else {
            faulty.failing = {c.call};
            faulty.failKind = c.kind;
        }
        Reports caseReports;
        StationControl caseControl(2, 5);
        std::uint32_t interruptedAt = 0;
        // The interrupt is raised from within the report that the wait has begun, and the time is
        // noted, so the check below measures how long the loop goes on afterwards.
        caseReports.whenWaiting = [&] {
            interruptedAt = clock.nowMs();
            caseControl.interrupt();
        };

        FixtureLoop loop(link, clock, caseReports, faulty, caseControl, 0, plan);
        const FixtureResult result = loop.run();
        EXPECT_EQ(result.stop, c.stop);
        EXPECT_EQ(caseReports.boards.size(), c.boardsShown);
        EXPECT_EQ(!caseControl.stopReason().empty(), c.stationStops);
        if (c.interrupt) {
            // The clock moves in steps, so the loop is allowed two polling intervals to notice the
            // interrupt.
            EXPECT_LE(clock.nowMs() - interruptedAt, 2 * kCancelPollMs) << "no wait after the interrupt";
            EXPECT_NE(result.reason.find("no answer within 6 s"), std::string::npos) << result.reason;
        } else {
            EXPECT_TRUE(caseReports.recordWaits.empty());
            EXPECT_EQ(faulty.callsFailed, 1u) << "not tried again";
        }
        if (c.interrupt && c.boardsShown == 1) {
            EXPECT_EQ(caseReports.boards[0].cause, FailureCause::Record);
        }
        // The reason puts together the value, the space, the record's name and the detail that
        // lastError() supplies for a conflict. The station's own stop reason stays empty, as this
        // case expects.
        if (c.kind == RecordError::Kind::Conflict) {
            EXPECT_EQ(result.reason, "the value 0xC0FFEE000001 of the space identity, held by this station, was "
                                     "given to another board on the record the test record (board 7 holds it): "
                                     "this fixture takes no further board");
            EXPECT_FALSE(caseControl.cancelFlag(1).load()) << "the other fixture goes on";
        }
    }
}

TEST_F(FixtureLoopTest, AnExhaustedPoolStopsTheFixtureAndItsBoardIsRecordedAsCancelled)
{
    // The last value is included, so the first two boards take both and the third finds none.
    plan.identity->last = kFirstIdentity + 1;  // two values
    insertBoardAt(60'000);
    insertBoardAt(120'000);
    // With no board limit, the empty pool is what has to stop the loop.
    const FixtureResult result = run(std::nullopt);
    EXPECT_EQ(result.stop, FixtureStop::PoolExhausted);
    EXPECT_NE(result.reason.find("is used up"), std::string::npos) << result.reason;
    ASSERT_EQ(reports.boards.size(), 3u);
    EXPECT_EQ(reports.boards[2].result, BoardResult::Cancelled);
    EXPECT_EQ(reports.boards[2].cause, FailureCause::Identity);
    EXPECT_EQ(reports.boards[2].message, result.reason);
    EXPECT_FALSE(reports.boards[2].identity);
    EXPECT_TRUE(std::all_of(target.flash().begin(), target.flash().end(), [](std::uint8_t b) { return b == 0xFF; }));
    // The third board counts as started although it was cancelled before it got an identity.
    EXPECT_EQ(control->boardsStarted(), 3u);
}

TEST_F(FixtureLoopTest, SeveralFixturesOnThreadsOfTheirOwnShareTheBoardLimitAndThePoolOfOneRecord)
{
    // As a station runs them: a loop per fixture on its own thread, each
    // with its own connection to the one record, the limit and the pool
    // shared; which fixture gets how many boards is up to the threads.
    constexpr std::size_t kFixtures = 3;
    constexpr std::uint32_t kBoards = 7;
    StationControl shared(kFixtures, kBoards);
    std::vector<std::unique_ptr<ThreadedFixture>> fixtures;
    for (std::size_t i = 0; i < kFixtures; ++i) {
        // The first swaps fall at 60, 67 and 74 seconds, each on its fixture's own clock, so the
        // schedules differ between the fixtures.
        fixtures.push_back(std::make_unique<ThreadedFixture>(fixtureConfig(), 60'000 + 7'000 * i));
        fixtures.back()->control = &shared;
    }
    // Sized before the threads start: each thread writes its own element, and the vector does not
    // move while they run.
    std::vector<FixtureResult> results(kFixtures);
    std::latch start(static_cast<std::ptrdiff_t>(kFixtures));  // the loops begin together
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kFixtures; ++i) {
        // Each fixture gets a copy of the plan with its own port name, which later shows in the
        // rows which fixture made them.
        BoardPlan fixturePlan = plan;
        fixturePlan.request.portName = "sim" + std::to_string(i);
        // The index and the plan are captured by value, since both belong to one turn of this loop
        // and the thread may outlast it. Everything captured by reference lives until after the
        // joins.
        threads.emplace_back([&, i, fixturePlan] {
            SqlRecordStore store(sqliteAt(dir.filePath("record.sqlite")));  // opened, used and closed here
            ThreadedFixture& f = *fixtures[i];
            start.arrive_and_wait();
            results[i] = runFixture(f.link, f.clock, f.reports, store, shared, i, fixturePlan);
        });
    }
    // All threads must have ended before the reports, the flashes and the results are read, as
    // none of them is locked.
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(shared.boardsStarted(), kBoards);
    std::uint32_t passed = 0;
    std::set<std::uint64_t> identities;
    // Gathers the boards of all fixtures under their row ids, so each row of the shared record can
    // be matched to the fixture that reported it.
    std::map<std::int64_t, BoardRecord> reported;
    for (std::size_t i = 0; i < kFixtures; ++i) {
        SCOPED_TRACE("fixture " + std::to_string(i));
        const ThreadedFixture& f = *fixtures[i];
        EXPECT_EQ(results[i].stop, FixtureStop::Finished);
        EXPECT_EQ(results[i].tally.failed, 0u);
        passed += results[i].tally.passed;
        ASSERT_EQ(f.reports.boards.size(), results[i].tally.passed);
        for (std::size_t b = 0; b < f.reports.boards.size(); ++b) {
            const BoardRecord& board = f.reports.boards[b];
            // Board numbers count from 1 within each fixture, not across the station.
            EXPECT_EQ(board.board, b + 1);
            EXPECT_EQ(board.port, "sim" + std::to_string(i));
            ASSERT_TRUE(board.identity);
            // The set is shared by all fixtures, so a value handed out twice fails here even if
            // two different fixtures got it.
            EXPECT_TRUE(identities.insert(*board.identity).second) << "identity given twice: " << *board.identity;
            const Bytes flash = f.flashOf(b + 1);
            ASSERT_FALSE(flash.empty());
            EXPECT_EQ(identityIn(flash), *board.identity) << "board " << b + 1;
            reported[board.id] = board;
        }
        // A board that answered once the limit was reached was left alone.
        for (std::size_t b = f.reports.boards.size() + 1; !f.flashOf(b).empty(); ++b) {
            const Bytes flash = f.flashOf(b);
            EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t x) { return x == 0xFF; }))
                << "board " << b << " was touched";
        }
    }
    EXPECT_EQ(passed, kBoards);
    std::set<std::uint64_t> expected;
    // No board failed, so the seven boards should have used the pool's first seven values without
    // a gap, in whatever order the threads took them.
    for (std::uint32_t i = 0; i < kBoards; ++i)
        expected.insert(kFirstIdentity + i);
    EXPECT_EQ(identities, expected) << "the pool's first values, each once";

    const std::vector<BoardRecord> rows = records();
    ASSERT_EQ(rows.size(), kBoards);
    for (const BoardRecord& row : rows) {
        // Checked first because operator[] on the map would add an empty record for an unknown id
        // and hide that no fixture had reported it.
        ASSERT_EQ(reported.count(row.id), 1u) << row.id;
        EXPECT_EQ(row, reported[row.id]);
        EXPECT_EQ(row.result, BoardResult::Passed);
    }
}

}  // namespace
}  // namespace halyard
