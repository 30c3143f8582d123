// A station's journal and its forwarder (record/station_record.h) over real
// SQLite journal files and a shared record in an SQLite file or on a
// throwaway PostgreSQL server that the tests stop, start and restart: boards
// written while the server is away forwarded once it is back, exactly once;
// a forward repeated after a lost answer; a killed station's journal
// forwarded by the next start and its lease kept; leases returned at close;
// a conflict after the shared record lost a lease; the lock; the trim.
#include "production/board_columns.h"
#include "record/lease_block.h"
#include "record/sql_record_store.h"
#include "record/station_record.h"
#include "tests/record/postgres_cluster.h"
#include "tests/record/raw_record.h"
#include "tests/support/tcp_proxy.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace halyard::test {
namespace {

// Drives a station's journal and forwarder from the fixture's side and then reads the shared
// record to see what arrived. runBoard() takes one board through a store made by fixtureStore();
// those writes go to the journal, and the forwarder carries them to the shared record, so a test
// calls waitForwarded() or polls state() before it counts rows. RawRecord reads or alters either
// database directly, and a plain SqlRecordStore stands for another user of the shared record. Macs
// are given in ascending order, which lets tests predict each value as kMac.first plus an offset.
const IdentityPool kMac{"nvds", 0x10, 6, 0xc0ffee000000, 0xc0ffee0fffff, "mac"};
// 400 values, SN-1000 to SN-1399, built by a lambda called on the spot so that the list can be
// const. The longest test spends 150 of them.
const ValueList kSerials{"serial", "serials#7", [] {
                             std::vector<std::string> values;
                             for (int i = 0; i < 400; ++i)
                                 values.push_back("SN-" + std::to_string(1000 + i));
                             return values;
                         }()};

// One board as a station's session makes it: its row, a mac and a serial,
// both spent, then used and the row completed passed.
struct Board {
    // The id that the store used for this board returned; it stays 0 if the row could not be
    // started.
    std::int64_t id = 0;
    std::uint64_t mac = 0;
    std::string serial;
};

// Makes eight writes for each board: start, two reservations, two spends, two marks as used, and
// finish. The counts of forwarded rows below rest on that number, so another call here changes
// them. It checks with EXPECT because ASSERT needs a function that returns void; when the start
// fails it gives back a Board of zeros.
Board runBoard(IRecordStore& store, const std::string& station, std::uint32_t n)
{
    Board board;
    BoardRecord record;
    record.station = station;
    record.port = "/dev/ttyUSB0";
    record.board = n;
    record.startedUtc = "2027-05-02T08:00:00.000Z";
    const auto id = store.startBoard(record);
    EXPECT_TRUE(id) << store.errorString();
    if (!id)
        return board;
    board.id = *id;
    const IdentityReservation mac = store.reserveIdentity(*id, kMac);
    const ValueReservation serial = store.reserveListValue(*id, kSerials);
    EXPECT_EQ(mac.status, IdentityReservation::Status::Reserved) << store.errorString();
    EXPECT_EQ(serial.status, ValueReservation::Status::Reserved) << store.errorString();
    board.mac = mac.value;
    board.serial = kSerials.values.at(serial.index);
    // Both values are spent before they are marked used. If the mac fails, && leaves the serial
    // untouched and the message shows the error of the mac.
    EXPECT_TRUE(store.spendIdentity(kMac, mac.value) && store.spendListValue(kSerials, board.serial))
        << store.errorString();
    // The record that started the row is filled in and handed over again, so finishBoard() gets
    // the station, port and start time unchanged.
    record.identity = mac.value;
    record.identityWidth = kMac.width;
    record.identityPool = kMac.key();
    record.identitySpace = kMac.space;
    // Two fields for each board, the source of the 80 board_fields rows that 40 boards are
    // expected to leave.
    record.fields = {{"mac", kMac.valueText(mac.value), "mac", BoardFieldValue::Given::New},
                     {"serial", board.serial, "serial", BoardFieldValue::Given::New}};
    record.result = BoardResult::Passed;
    record.endedUtc = "2027-05-02T08:00:09.000Z";
    EXPECT_TRUE(store.markIdentityUsed(kMac, mac.value) && store.markListValueUsed(kSerials, board.serial))
        << store.errorString();
    EXPECT_TRUE(store.finishBoard(*id, record)) << store.errorString();
    return board;
}

class StationRecordTest : public testing::Test {
protected:
    // Two fixtures make the least lease 32 values, on which several expected offsets rest. The
    // default journal name is the same at each call, so two stations made from it in one test meet
    // over the same journal. The short retry and close times keep the tests quick.
    StationRecordOptions options(const RecordLocation& record, const char* journal = "station.journal") const
    {
        StationRecordOptions o;
        o.record = record;
        o.station = "line7-a";
        o.fixtures = 2;
        o.journalPath = m_folder.filePath(journal).toStdString();
        o.retryMs = 50;
        o.closeWithinMs = 500;
        return o;
    }
    // Gives the same path at each call, so a station, a raw connection and a plain store made from
    // it share one record.
    RecordLocation sqliteRecord() const
    {
        RecordLocation location;
        location.path = m_folder.filePath("shared.sqlite").toStdString();
        return location;
    }
    // The journal is an SQLite file too, so RawRecord can open it through an ordinary location.
    RecordLocation journalFile(const char* journal = "station.journal") const
    {
        RecordLocation location;
        location.path = m_folder.filePath(journal).toStdString();
        return location;
    }
    // The shared record's rows of boards and the values' states.
    static int count(RawRecord& raw, const char* sql) { return raw.value(QString::fromLatin1(sql)).toInt(); }

    QTemporaryDir m_folder;
};

// The block is ten times the boards per minute, where n starts make n - 1 intervals and a span
// under a minute counts as a minute. Ten starts 7 s apart are 9 boards in 63 s, or 85.7 in ten
// minutes, rounded up to 86. The cap is applied before the least of 16 per fixture, so 200
// fixtures get 3200 even at a rate that is capped for one.
TEST(LeaseBlock, TenMinutesAtTheRecentRateAndSixteenPerFixtureAtLeast)
{
    // `count` boards started `everyMs` apart.
    const auto evenly = [](int count, std::int64_t everyMs) {
        std::vector<std::int64_t> starts;
        for (int i = 0; i < count; ++i)
            starts.push_back(i * everyMs);
        return starts;
    };
    const struct {
        // Start times in milliseconds, oldest first.
        std::vector<std::int64_t> starts;
        std::size_t fixtures;
        std::uint64_t block;
    } cases[] = {
        {{}, 1, 16},                                // no rate yet
        {{5000}, 8, 128},                           // one board: no rate yet
        {{0, 60000}, 1, 16},                        // 1 a minute: 10, less than 16
        {evenly(4, 20000), 1, 30},                  // 3 a minute
        {evenly(12, 6000), 1, 100},                 // 10 a minute
        {evenly(12, 6000), 8, 128},                 // less than 8 fixtures' 16 each
        {evenly(10, 7000), 1, 86},                  // 9 boards in 63 s: 85.7, rounded up
        {{0, 0, 0}, 4, 64},                         // started at once: counted over a minute
        {evenly(17, 10), 1, 160},                   // 16 boards in 0.16 s: over a minute
        {evenly(kLeaseRateBoards, 1000), 1, 600},   // 60 a minute, over the latest boards
        {evenly(kLeaseRateBoards, 4000), 1, 150},   // 15 a minute
        {evenly(kLeaseRateBoards, 100), 1, kLeaseMostValues},  // 255 a minute: capped
        {evenly(kLeaseRateBoards, 100), 200, 3200},            // the least of 200 fixtures wins over the cap
    };
    for (const auto& c : cases)
        EXPECT_EQ(leaseBlockSize(c.starts, c.fixtures), c.block) << c.starts.size() << " boards, " << c.fixtures;
}

TEST_F(StationRecordTest, BoardsAreForwardedOnceAndLeasesGoBackAtClose)
{
    const RecordLocation shared = sqliteRecord();
    std::vector<Board> boards;
    {
        StationRecord station(options(shared));
        ASSERT_TRUE(station.open()) << recordErrorText(station.lastError());
        std::vector<StationRecordState> seen;
        // The callback may run on another thread than the test, so both sides take this lock
        // around the list.
        std::mutex seenMutex;
        station.onChange([&](const StationRecordState& state) {
            std::lock_guard<std::mutex> hold(seenMutex);
            seen.push_back(state);
        });
        EXPECT_EQ(station.blockSize(), 32u) << "two fixtures, no rate yet";
        std::vector<std::thread> fixtures;
        // Sized before the threads start, so the outer vector does not move, and each thread
        // appends to its own inner one without a lock.
        std::vector<std::vector<Board>> made(2);
        for (int f = 0; f < 2; ++f)
            fixtures.emplace_back([&, f] {
                // Each fixture thread works through a store of its own; the station behind them is
                // what they share.
                std::unique_ptr<IRecordStore> store = station.fixtureStore();
                ASSERT_TRUE(store->open()) << store->errorString();
                // Both fixtures count from 1 to 20 under one station name, so the 40 rows expected
                // below also show that two boards with equal station and number stay apart.
                for (std::uint32_t n = 1; n <= 20; ++n)
                    made[f].push_back(runBoard(*store, "line7-a", n));
                store->close();
            });
        for (std::thread& fixture : fixtures)
            fixture.join();
        for (const auto& some : made)
            boards.insert(boards.end(), some.begin(), some.end());
        // The fixtures are done once their writes are in the journal; the shared record may lag
        // behind until this returns.
        ASSERT_TRUE(station.waitForwarded(10000));
        EXPECT_EQ(station.state().pendingBoards, 0u);
        EXPECT_FALSE(station.state().lastError.failed());
        {
            RawRecord raw(shared);
            EXPECT_GT(count(raw, "SELECT COUNT(*) FROM identities WHERE state = 'leased'"), 0)
                << "a block ahead of the boards";
        }
        // The callback refers to the list and its mutex, which were declared after the station and
        // so are destroyed before it. Closing here comes while both still exist.
        station.close();
        std::lock_guard<std::mutex> hold(seenMutex);
        for (const StationRecordState& state : seen)
            EXPECT_FALSE(state.lastError.failed()) << recordErrorText(state.lastError);
    }
    RawRecord raw(shared);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM boards WHERE result = 'passed'"), 40);
    // 320 rows, one for each of the eight writes of a board.
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM forwarded"), 40 * 8);
    // COUNT(DISTINCT) skips NULL and merges equal keys, so 40 means that each board has a mac and
    // no two share one.
    EXPECT_EQ(count(raw, "SELECT COUNT(DISTINCT identity_key) FROM boards"), 40);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM identities WHERE state = 'used'"), 40);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM list_values WHERE state = 'used'"), 40);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM identities WHERE state = 'leased'"), 0) << "returned at close";
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM list_values WHERE state = 'leased'"), 0);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM board_fields"), 80);
    // The values the store itself would have given: the first 40 of each.
    std::set<std::uint64_t> macs;
    std::set<std::string> serials;
    for (const Board& board : boards) {
        macs.insert(board.mac);
        serials.insert(board.serial);
    }
    // A set drops duplicates. Forty different macs between first and first + 39 leave no room for
    // a gap, though the two fixtures drew them at the same time.
    ASSERT_EQ(macs.size(), 40u);
    EXPECT_EQ(*macs.begin(), kMac.first);
    EXPECT_EQ(*macs.rbegin(), kMac.first + 39);
    EXPECT_EQ(serials.size(), 40u);
    // A store without a journal reserves straight from the shared record, which shows what the
    // station's close left there.
    SqlRecordStore plain(shared);
    ASSERT_TRUE(plain.open());
    const auto id = plain.startBoard(BoardRecord{});
    ASSERT_TRUE(id);
    EXPECT_EQ(plain.reserveIdentity(*id, kMac).value, kMac.first + 40) << "the returned lease is given next";
    // The 40 macs of the boards and the one just reserved; leased values that were returned no
    // longer count as given.
    EXPECT_EQ(plain.identitySpace(kMac)->given, 41u);
}

TEST_F(StationRecordTest, AForwardRepeatedAfterALostAnswerWritesOnce)
{
    const RecordLocation shared = sqliteRecord();
    {
        StationRecord station(options(shared));
        ASSERT_TRUE(station.open()) << recordErrorText(station.lastError());
        std::unique_ptr<IRecordStore> store = station.fixtureStore();
        ASSERT_TRUE(store->open());
        for (std::uint32_t n = 1; n <= 3; ++n)
            runBoard(*store, "line7-a", n);
        ASSERT_TRUE(station.waitForwarded(10000));
        // The journal is edited below, so the station has to let go of it first.
        station.close();
    }
    {
        // The answers were lost: the journal does not know they arrived.
        RawRecord journal(journalFile());
        // The shared record keeps its rows while the journal is made to say that nothing was sent,
        // the state after a commit whose answer did not arrive.
        ASSERT_TRUE(journal.exec(QStringLiteral("UPDATE entries SET forwarded = 0")));
        ASSERT_TRUE(journal.exec(QStringLiteral("DELETE FROM shared_ids")));
    }
    StationRecord again(options(shared));
    ASSERT_TRUE(again.open()) << recordErrorText(again.lastError());
    EXPECT_EQ(again.state().pendingBoards, 0u) << "forwarded again by open, before the first board";
    RawRecord raw(shared);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM boards"), 3);
    // The totals are kept apart from the rows of boards. A repeated forward could add to them even
    // where it makes no second row, so they are checked on their own.
    EXPECT_EQ(count(raw, "SELECT SUM(boards) FROM board_totals WHERE result = 'passed'"), 3) << "counted once";
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM identities WHERE state = 'used'"), 3);
    // Still 3 boards of 8 writes; the repeat added none.
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM forwarded"), 24);
    // The station goes on where it was: its next board's finish lands on its own row.
    std::unique_ptr<IRecordStore> store = again.fixtureStore();
    ASSERT_TRUE(store->open());
    // The first three macs are used, so the fourth, first + 3, comes next.
    EXPECT_EQ(runBoard(*store, "line7-a", 4).mac, kMac.first + 3);
    ASSERT_TRUE(again.waitForwarded(10000));
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM boards WHERE result = 'passed'"), 4);
}

TEST_F(StationRecordTest, ASecondProcessCannotUseTheJournal)
{
    StationRecord first(options(sqliteRecord()));
    ASSERT_TRUE(first.open()) << recordErrorText(first.lastError());
    // Both stations live in this one process, so the lock has to hold between two openings within
    // a process as well as between processes.
    StationRecord second(options(sqliteRecord()));
    EXPECT_FALSE(second.open());
    const RecordError error = second.lastError();
    EXPECT_EQ(error.kind, RecordError::Kind::Open);
    // The error names the journal and not the shared record, which two stations may well use
    // together.
    EXPECT_NE(error.record.find("station.journal"), std::string::npos) << error.record;
    EXPECT_NE(recordErrorText(error).find("in use by another station"), std::string::npos) << recordErrorText(error);
    first.close();
    StationRecord third(options(sqliteRecord()));
    EXPECT_TRUE(third.open()) << "free again once closed: " << recordErrorText(third.lastError());
}

TEST_F(StationRecordTest, TheJournalStaysSmallWhateverTheBoardsItForwarded)
{
    StationRecordOptions o = options(sqliteRecord());
    // Counts entries, not boards: at 8 entries each, 50 hold little more than the last six boards,
    // out of the 1200 entries written here.
    o.keepForwarded = 50;
    StationRecord station(o);
    ASSERT_TRUE(station.open()) << recordErrorText(station.lastError());
    std::unique_ptr<IRecordStore> store = station.fixtureStore();
    ASSERT_TRUE(store->open());
    for (std::uint32_t n = 1; n <= 150; ++n)
        runBoard(*store, "line7-a", n);
    ASSERT_TRUE(station.waitForwarded(20000));
    store->close();
    station.close();
    // Read after close(), when the station has ended its own work on the file.
    RawRecord journal(journalFile());
    EXPECT_LE(count(journal, "SELECT COUNT(*) FROM entries"), 50) << "150 boards of 8 entries each, trimmed";
    EXPECT_LE(count(journal, "SELECT COUNT(*) FROM entry_boards"), 50);
    EXPECT_LE(count(journal, "SELECT COUNT(*) FROM shared_ids"), 50);
    // Every board here was finished, so none may remain listed as open.
    EXPECT_EQ(count(journal, "SELECT COUNT(*) FROM open_boards"), 0);
}

// The same on a PostgreSQL server that the tests stop and start.
class PostgresStationRecord : public StationRecordTest {
protected:
    // Runs before each test body, and the cluster is a member, so each test starts a server of its
    // own. A skip or a failed ASSERT here keeps the body from running.
    void SetUp() override
    {
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
                            "scripts/setup.sh installs it";
        ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
        std::string error;
        ASSERT_TRUE(parseRecordLocation(m_cluster.url(), m_location, error)) << error;
    }

    // Waits until the station's state says so (or `ms` pass).
    template <typename Predicate>
    static bool waitFor(const StationRecord& station, Predicate done, int ms = 15000)
    {
        // The steady clock is not moved by changes of the system time. The state is tested before
        // the deadline, so the predicate runs at least once and gets a last look after the final
        // sleep.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done(station.state())) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    PostgresCluster m_cluster;
    RecordLocation m_location;
};

TEST_F(PostgresStationRecord, BoardsWrittenWhileTheServerIsAwayAreForwardedOnceItIsBack)
{
    StationRecord station(options(m_location));
    ASSERT_TRUE(station.open()) << recordErrorText(station.lastError());
    std::unique_ptr<IRecordStore> store = station.fixtureStore();
    ASSERT_TRUE(store->open());
    std::vector<Board> boards{runBoard(*store, "line7-a", 1)};  // takes the leases
    // The lease has to be in hand before the server stops: its 32 macs cover the five boards that
    // follow without a question to the record.
    ASSERT_TRUE(station.waitForwarded(10000));

    m_cluster.stop();
    for (std::uint32_t n = 2; n <= 6; ++n)
        boards.push_back(runBoard(*store, "line7-a", n));
    // The forwarder finds the loss by itself some time after the stop, so the test waits for both
    // signs: no answer, and boards 2 to 6 pending.
    EXPECT_TRUE(waitFor(station, [](const StationRecordState& s) { return !s.answering && s.pendingBoards == 5; }))
        << station.state().pendingBoards;
    EXPECT_TRUE(station.state().lastError.failed());

    ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
    EXPECT_TRUE(waitFor(station, [](const StationRecordState& s) { return s.answering && s.pendingBoards == 0; }));
    // The error shown during the outage has to clear once forwarding works again.
    EXPECT_FALSE(station.state().lastError.failed()) << recordErrorText(station.state().lastError);
    // Connects after the restart, because a connection from before the stop would be dead.
    RawRecord raw(m_location);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM boards WHERE result = 'passed'"), 6) << "every row exactly once";
    // Board i has first + i, with no jump between the board made online and those made during the
    // outage.
    for (std::size_t i = 0; i < boards.size(); ++i)
        EXPECT_EQ(boards[i].mac, kMac.first + i) << "as the store would have given them";
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM identities WHERE state = 'used'"), 6);
    store->close();
    station.close();
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM identities WHERE state = 'leased'"), 0);
}

// A station ended while its path to the server stalls (the server answers
// nothing, the connections stay open): close() forwards for its bound, then
// ends the waits still under way, and abortWaits() (the operator's Ctrl-C)
// ends them at once; the boards stay in the journal for the next start.
TEST_F(PostgresStationRecord, AStationEndedWhileItsRecordStallsDoesNotWaitForIt)
{
    // A stopped server refuses connections at once; a stalled proxy leaves them open and silent,
    // so a wait would not end by itself. The proxy leads to the same database as m_location.
    TcpProxy proxy("127.0.0.1", m_cluster.port());
    ASSERT_TRUE(proxy.start());
    RecordLocation proxied;
    std::string error;
    // The connect_timeout of 2 s limits an attempt to connect anew, which could otherwise hang on
    // the silent path as well.
    ASSERT_TRUE(parseRecordLocation("postgresql://postgres@127.0.0.1:" + std::to_string(proxy.port()) +
                                        "/postgres?connect_timeout=2",
                                    proxied, error))
        << error;
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abortWaits" : "close");
        // Each round has its own journal, so the second does not meet the boards or the lease of
        // the first.
        const char* journal = abort ? "aborted.journal" : "closed.journal";
        double ended = 0;
        {
            StationRecord station(options(proxied, journal));
            ASSERT_TRUE(station.open()) << recordErrorText(station.lastError());
            std::unique_ptr<IRecordStore> store = station.fixtureStore();
            ASSERT_TRUE(store->open());
            runBoard(*store, "line7-a", 1);
            // With board 1 forwarded and the lease taken, boards 2 to 4 can be made after the
            // stall.
            ASSERT_TRUE(station.waitForwarded(10000));
            proxy.stall();
            for (std::uint32_t n = 2; n <= 4; ++n)
                runBoard(*store, "line7-a", n);  // from the lease, while the record stalls
            // The clock starts after the boards are made, so it covers the ending alone.
            const auto stop = std::chrono::steady_clock::now();
            if (abort)
                station.abortWaits();
            store->close();
            store.reset();
            station.close();
            ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
        }
        // The bounds are far above the 500 ms that close() may spend on forwarding, to leave room
        // for a slow machine, and the abort has to come out well under the plain close.
        EXPECT_LT(ended, abort ? 3.0 : 12.0) << "the station's end does not wait for the server";
        proxy.resume();
        // The next start forwards what the journal kept.
        StationRecord next(options(m_location, journal));
        ASSERT_TRUE(next.open()) << recordErrorText(next.lastError());
        EXPECT_EQ(next.state().pendingBoards, 0u);
        next.close();
    }
    RawRecord raw(m_location);
    // Two rounds of four boards each.
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM boards WHERE result = 'passed'"), 8) << "every board once";
}

TEST_F(PostgresStationRecord, AKilledStationsJournalIsForwardedByTheNextStartAndItsLeaseKept)
{
    std::vector<Board> boards;
    {
        // Held by pointer so that the test can drop it in the middle, without close(), while the
        // server is away.
        auto station = std::make_unique<StationRecord>(options(m_location));
        ASSERT_TRUE(station->open()) << recordErrorText(station->lastError());
        auto store = station->fixtureStore();
        ASSERT_TRUE(store->open());
        boards.push_back(runBoard(*store, "line7-a", 1));
        ASSERT_TRUE(station->waitForwarded(10000));
        m_cluster.stop();
        boards.push_back(runBoard(*store, "line7-a", 2));
        // Killed mid-board, the record away: nothing closed, nothing returned.
        BoardRecord started;
        started.station = "line7-a";
        started.port = "/dev/ttyUSB0";
        started.board = 3;
        started.startedUtc = "2027-05-02T08:01:00.000Z";
        // Starting the board succeeds though the server is stopped, as the row goes to the
        // journal.
        const auto id = store->startBoard(started);
        ASSERT_TRUE(id);
        const IdentityReservation mac = store->reserveIdentity(*id, kMac);
        ASSERT_EQ(mac.status, IdentityReservation::Status::Reserved);
        ASSERT_TRUE(store->spendIdentity(kMac, mac.value));
        // No serial was reserved for this board, so its text is left empty.
        boards.push_back(Board{*id, mac.value, {}});
        // Abandoned without close(), as a killed process leaves it: what
        // it wrote is in the journal, nothing was forwarded or returned.
        store.reset();
        station.reset();
    }
    ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
    RawRecord raw(m_location);
    // Board 1 was forwarded before the stop; board 2 and the board that was cut short are still in
    // the journal alone.
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM boards"), 1) << "only the first board arrived";

    // Another station meanwhile: none of the killed one's leased values.
    SqlRecordStore other(m_location);
    ASSERT_TRUE(other.open()) << other.errorString();
    const auto otherId = other.startBoard(BoardRecord{});
    ASSERT_TRUE(otherId);
    const IdentityReservation otherMac = other.reserveIdentity(*otherId, kMac);
    // The lease lives in the shared record as well, so first to first + 31 stay held though their
    // station is gone.
    EXPECT_EQ(otherMac.value, kMac.first + 32) << "after the killed station's block of 32";

    StationRecord restarted(options(m_location));
    ASSERT_TRUE(restarted.open()) << recordErrorText(restarted.lastError());
    EXPECT_EQ(restarted.state().pendingBoards, 0u) << "forwarded before the first board";
    // Boards 1 and 2 and the one cut short; the row of the other store has no such station name
    // and is not counted.
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM boards WHERE station = 'line7-a'"), 3);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM boards WHERE station = 'line7-a' AND result = 'passed'"), 2);
    // Read through the store, because interrupted is a result that the store's reading reports.
    // The other store's own unfinished board must not read so, since one is expected in the whole
    // record.
    const auto rows = other.records();
    ASSERT_TRUE(rows);
    int interrupted = 0;
    for (const BoardRecord& row : *rows)
        interrupted += row.result == BoardResult::Interrupted ? 1 : 0;
    EXPECT_EQ(interrupted, 1) << "the board it was killed in reads interrupted";
    // The mac of the cut-off board was spent and not marked used. It keeps that state, so it does
    // not go to another board.
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM identities WHERE state = 'spent'"), 1);
    auto store = restarted.fixtureStore();
    ASSERT_TRUE(store->open());
    // Offsets 0 and 1 went to the passed boards and 2 to the one cut short, so 3 is next in the
    // same lease.
    EXPECT_EQ(runBoard(*store, "line7-a", 4).mac, kMac.first + 3) << "the lease goes on";
    store->close();
    restarted.close();
}

TEST_F(PostgresStationRecord, ALeaseTheRecordLostAndGaveToAnotherBoardIsAConflict)
{
    StationRecord station(options(m_location));
    ASSERT_TRUE(station.open()) << recordErrorText(station.lastError());
    auto store = station.fixtureStore();
    ASSERT_TRUE(store->open());
    const Board first = runBoard(*store, "line7-a", 1);
    ASSERT_TRUE(station.waitForwarded(10000));
    {
        // A promoted asynchronous standby that never had the lease: its
        // rows gone, and the value given to another board.
        RawRecord raw(m_location);
        // The shared record names a lease's holder by the id of the journal, so this picks the
        // rows of this station alone.
        const QString journal = QString::fromStdString(station.journalId());
        ASSERT_TRUE(raw.exec(QStringLiteral("DELETE FROM identities WHERE holder = ?"), {journal}));
        ASSERT_TRUE(raw.exec(QStringLiteral("DELETE FROM identity_runs WHERE space = 'mac'")));
        // Replaces the runs of the space by one that starts and ends at the first board's mac. The
        // record now takes that single value as given, and the next one as free, though the
        // journal still counts it in its lease.
        ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO identity_runs (space, first_key, last_key) VALUES ('mac', ?, ?)"),
                             {static_cast<qlonglong>(identityKey(first.mac)), static_cast<qlonglong>(identityKey(first.mac))}));
    }
    SqlRecordStore other(m_location);
    ASSERT_TRUE(other.open()) << other.errorString();
    BoardRecord theirs;
    theirs.station = "line7-b";
    theirs.port = "/dev/ttyACM1";
    theirs.board = 9;
    const auto otherId = other.startBoard(theirs);
    ASSERT_TRUE(otherId);
    const IdentityReservation taken = other.reserveIdentity(*otherId, kMac);
    ASSERT_EQ(taken.value, first.mac + 1) << "the lease's next value, given to another board";

    // The restart breaks the station's connection, and the check of the lease comes with the
    // reconnection. Without it the station would have no cause to look again.
    ASSERT_TRUE(m_cluster.restart()) << m_cluster.error();
    BoardRecord next;
    next.station = "line7-a";
    next.port = "/dev/ttyUSB0";
    next.board = 2;
    ASSERT_TRUE(store->startBoard(next));  // the forwarder reconnects and checks its lease
    // The check runs in the forwarder, apart from this thread, so the conflict has to be waited
    // for before a reservation is tried.
    ASSERT_TRUE(waitFor(station, [](const StationRecordState& s) {
        return s.lastError.kind == RecordError::Kind::Conflict;
    })) << recordErrorText(station.state().lastError);
    // The journal still has values in its lease, but after the conflict it must refuse them and
    // not hand out the mac that the other board took.
    const IdentityReservation refused = store->reserveIdentity(2, kMac);
    EXPECT_EQ(refused.status, IdentityReservation::Status::Failed);
    const RecordError conflict = store->lastError();
    EXPECT_EQ(conflict.kind, RecordError::Kind::Conflict);
    EXPECT_EQ(conflict.pool, "mac");
    // The conflict names the exact value given twice, first + 1, and its detail names the station
    // that has it.
    EXPECT_EQ(conflict.value, kMac.valueText(taken.value));
    EXPECT_NE(conflict.detail.find("station line7-b"), std::string::npos) << conflict.detail;
    EXPECT_NE(recordErrorText(conflict).find(kMac.valueText(taken.value)), std::string::npos) << recordErrorText(conflict);
    RawRecord raw(m_location);
    // Groups the rows by mac and takes the largest group; a size of 1 means that no mac stands on
    // two boards. Rows without an identity are left out, as they would form one group together.
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM boards WHERE identity_key IS NOT NULL GROUP BY identity_key"
                         " ORDER BY COUNT(*) DESC LIMIT 1"),
              1)
        << "no value given twice";
}

}  // namespace
}  // namespace halyard::test
