// The record store's behaviour on any database (see record_store_checks.h).
#include "tests/record/record_store_checks.h"

#include "production/utc_time.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace halyard::test {

namespace {

// Checks the record store through several connections to one record, so that what one store writes
// is judged by what another reads. Stores come from the maker and are opened by openedStore; rows
// are read with readAll and picked out with findBoard. Contention is tested twice, with threads in
// this process and with helper processes that print their results on standard output. The steps
// inside a check build on each other: a value expected from a pool depends on the reservations and
// releases before it.
const BoardRecord* findBoard(const std::vector<BoardRecord>& records, std::int64_t id)
{
    // The result points into the caller's vector, which has to outlive it.
    for (const BoardRecord& record : records)
        if (record.id == id)
            return &record;
    return nullptr;
}

std::vector<BoardRecord> readAll(SqlRecordStore& store)
{
    const auto records = store.records();
    EXPECT_TRUE(records) << store.errorString();
    // A failed read has been reported by now and turns into an empty list, so no empty optional is
    // dereferenced.
    return records.value_or(std::vector<BoardRecord>{});
}

QString stationProgram()
{
    // The helper program is looked up beside the test program, so both have to be built into the
    // same folder.
    return QCoreApplication::applicationDirPath() + "/record_test_station";
}

}  // namespace

std::unique_ptr<SqlRecordStore> openedStore(const StoreMaker& make)
{
    auto store = make();
    if (!store->open()) {
        // ASSERT macros need a function returning void, so the failure is added by hand and
        // callers test for null.
        ADD_FAILURE() << "open: " << store->errorString();
        return nullptr;
    }
    return store;
}

BoardRecord fullBoard(const std::string& station, std::uint32_t number, const std::string& startedUtc)
{
    BoardRecord record;
    record.station = station;
    // The port number wraps at four: board 2 is on /dev/ttyUSB2, and so is board 6.
    record.port = "/dev/ttyUSB" + std::to_string(number % 4);
    record.board = number;
    record.startedUtc = startedUtc;
    record.bootloaderVersion = 0x00010203;
    record.chipId = 0x2c00;
    record.flashId = 0xffc84013;  // the top bit survives the round trip
    // The comma and the quotes show whether text passes through the database unchanged.
    record.app = ImageFacts{"app, \"v2\".bin", 65536, 0xffff};
    record.nvds = ImageFacts{"board.nvds", 4096, 0x0001};
    record.data = ImageFacts{"data.bin", 122880, 0x8000};
    return record;
}

void checkBoardsAreCommittedStepByStep(const StoreMaker& make)
{
    const auto station = openedStore(make);
    const auto reader = openedStore(make);
    ASSERT_TRUE(station && reader);

    BoardRecord board = fullBoard("line1-a", 2, "2026-12-16T05:10:00.123Z");
    board.message = "left over from a caller";  // not read at the start
    board.totalMs = 5;
    const auto id = station->startBoard(board);
    ASSERT_TRUE(id) << station->errorString();

    // Another connection sees the row as soon as startBoard returns.
    auto rows = readAll(*reader);
    ASSERT_EQ(rows.size(), 1u);
    BoardRecord expected = board;
    // The expected row is what the caller passed, with the id the store gave and without the two
    // fields that belong to the end of a board.
    expected.id = *id;
    expected.message.clear();
    expected.totalMs.reset();
    EXPECT_EQ(rows[0], expected);
    EXPECT_EQ(rows[0].result, BoardResult::Started);

    // Completed with every field; the other connection reads them all back.
    BoardRecord finished = fullBoard("line1-a", 2, board.startedUtc);
    finished.id = *id;
    finished.endedUtc = "2026-12-16T05:10:09.579Z";
    finished.result = BoardResult::Failed;
    finished.message = "Verify failed at 0x1000,\nthen \"gave up\"";
    // The value is above the signed 64-bit maximum, so it reads back equal only if its top bit is
    // preserved.
    finished.identity = 0xfedcba9876543210ULL;
    finished.identityWidth = 8;
    finished.identityPool = "nvds:0x0:8:0xfedcba9876543200-0xfedcba98765432ff";
    finished.eraseMs = 1200;
    finished.programMs = 6100;
    finished.verifyMs = 2000;
    // The total matches the two times: 05:10:09.579 less 05:10:00.123 is 9.456 seconds.
    finished.totalMs = 9456;
    ASSERT_TRUE(station->finishBoard(*id, finished)) << station->errorString();
    rows = readAll(*reader);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], finished);

    // A board started earlier by a station that went away before finishing
    // it: it reads as interrupted, and first (oldest first).
    {
        // The store lives only in this block. While it is open its row reads as started; once it
        // is destroyed the same row reads as interrupted, although nobody finished the board.
        const auto gone = openedStore(make);
        ASSERT_TRUE(gone);
        BoardRecord early;
        early.station = "line1-b";
        early.port = "ttyACM0";
        early.board = 1;
        early.startedUtc = "2026-12-16T05:09:59.999Z";
        ASSERT_TRUE(gone->startBoard(early)) << gone->errorString();
        // This row was inserted second but comes first, because 05:09:59.999 is before
        // 05:10:00.123: the order follows the start time, not the insertion.
        EXPECT_EQ(readAll(*reader).front().result, BoardResult::Started);
    }
    rows = readAll(*reader);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].station, "line1-b");
    EXPECT_EQ(rows[0].result, BoardResult::Interrupted);
    EXPECT_EQ(rows[0].endedUtc, "");
    // A field the station did not know comes back as absent, not as zero.
    EXPECT_EQ(rows[0].chipId, std::nullopt);
    EXPECT_EQ(rows[1].id, *id);

    // Finishing a board the record does not hold is an error that says so.
    EXPECT_FALSE(station->finishBoard(*id + 1000, finished));
    EXPECT_NE(station->errorString().find("holds no board " + std::to_string(*id + 1000)), std::string::npos)
        << station->errorString();
}

void checkIdentityPool(const StoreMaker& make)
{
    const auto station = openedStore(make);
    const auto other = openedStore(make);
    ASSERT_TRUE(station && other);
    // Four values, 0x100 to 0x103, are few enough to use up step by step.
    const IdentityPool pool{"nvds", 0x40, 2, 0x0100, 0x0103};

    auto reserve = [&](SqlRecordStore& store, const IdentityPool& from) {
        BoardRecord board;
        board.station = "line1-a";
        board.startedUtc = utcText(utcNowMs());
        const auto id = store.startBoard(board);
        EXPECT_TRUE(id) << store.errorString();
        // Each reservation gets a board row of its own. If the start failed, id 0 is passed on and
        // the failure has already been reported.
        return std::pair(id.value_or(0), store.reserveIdentity(id.value_or(0), from));
    };
    auto expectValue = [](const IdentityReservation& reservation, std::uint64_t value) {
        EXPECT_EQ(reservation.status, IdentityReservation::Status::Reserved);
        EXPECT_EQ(reservation.value, value);
    };

    const auto [firstBoard, first] = reserve(*station, pool);
    expectValue(first, 0x100);
    expectValue(reserve(*station, pool).second, 0x101);

    // Released (the board never reached its erase): the same value is next.
    ASSERT_TRUE(station->releaseIdentity(pool, 0x101)) << station->errorString();
    expectValue(reserve(*other, pool).second, 0x101);

    // Spent (the erase began): a release leaves it taken.
    ASSERT_TRUE(other->spendIdentity(pool, 0x101)) << other->errorString();
    // Releasing a spent value still returns true; that it stays taken shows only in the next
    // reservation, which gives 0x102 and not 0x101.
    ASSERT_TRUE(other->releaseIdentity(pool, 0x101)) << other->errorString();
    expectValue(reserve(*station, pool).second, 0x102);
    // A value can go from reserved to used without being spent first, and a release does not free
    // it either.
    ASSERT_TRUE(station->markIdentityUsed(pool, 0x102));
    ASSERT_TRUE(station->releaseIdentity(pool, 0x102));
    expectValue(reserve(*other, pool).second, 0x103);

    EXPECT_EQ(station->identitiesTaken(pool), 4u) << "0x100 reserved, 0x101 spent, 0x102 used, 0x103 reserved";
    // The range is part of what identifies a pool: with 0x104 as its last value this one counts
    // nothing as taken, although it overlaps the first.
    EXPECT_EQ(other->identitiesTaken(IdentityPool{"nvds", 0x40, 2, 0x0100, 0x0104}), 0u) << "another pool";

    // Exhausted, for every station on the record.
    for (SqlRecordStore* store : {station.get(), other.get()}) {
        const IdentityReservation none = reserve(*store, pool).second;
        EXPECT_EQ(none.status, IdentityReservation::Status::Exhausted);
        // The pool is written as name, offset, width and range, with the range padded to the
        // width: two bytes give four digits, as in 0x0100.
        EXPECT_EQ(store->errorString(), "the identity pool nvds:0x40:2:0x0100-0x0103 is exhausted");
    }
    // A reserved value given back below the others is found again.
    ASSERT_TRUE(station->releaseIdentity(pool, 0x100));
    expectValue(reserve(*other, pool).second, 0x100);

    // Another pool on the same record has values of its own.
    const IdentityPool data{"data", 0x40, 2, 0x0100, 0x0103};
    expectValue(reserve(*station, data).second, 0x100);

    // The board's row carries its identity.
    const std::vector<BoardRecord> rows = readAll(*other);
    const BoardRecord* row = findBoard(rows, firstBoard);
    ASSERT_NE(row, nullptr);
    // The row still shows 0x100 although that value was released above and given to another board:
    // a release does not rewrite the row of the board that had it.
    EXPECT_EQ(row->identity, 0x100u);
    EXPECT_EQ(row->identityWidth, 2u);
    EXPECT_EQ(row->identityPool, pool.key());

    // Only a reserved value can be spent, and only a taken one used.
    const IdentityPool spare{"nvds", 0x80, 1, 0x10, 0x11};
    EXPECT_FALSE(station->spendIdentity(spare, 0x10));
    EXPECT_EQ(station->errorString(), "the value 0x10 of the identity pool nvds:0x80:1:0x10-0x11 is not reserved");
    EXPECT_FALSE(station->markIdentityUsed(spare, 0x11));
    EXPECT_FALSE(station->spendIdentity(pool, 0x102));  // used already

    // A value from outside the pool, and a pool that is no pool.
    EXPECT_FALSE(station->spendIdentity(pool, 0x104));
    // 0x104 is one past the last value, so it is refused for its range, with a message different
    // from the one for a value not reserved.
    EXPECT_EQ(station->errorString(), "the value 0x0104 is not of the identity pool nvds:0x40:2:0x0100-0x0103");
    // A width of one byte holds at most 0xff, so a range that ends at 0x100 cannot fit.
    const IdentityReservation invalid = station->reserveIdentity(firstBoard, IdentityPool{"nvds", 0, 1, 0, 0x100});
    EXPECT_EQ(invalid.status, IdentityReservation::Status::Failed);
    EXPECT_EQ(station->errorString(), "the identity pool nvds:0x0:1:0x00-0x100 is not valid");
}

void checkReservingAtOnce(const StoreMaker& make, int stores, int each)
{
    // The pool is exactly as large as the demand: 4 stores with 25 values each need 100, which
    // gives 0x10000 to 0x10063.
    const IdentityPool pool{"nvds", 0, 3, 0x10000, 0x10000 + static_cast<std::uint64_t>(stores * each) - 1};
    // Both vectors get their full size before the threads start, and each thread writes only to
    // its own element, so no lock is needed.
    std::vector<std::vector<std::uint64_t>> taken(stores);
    std::vector<std::string> errors(stores);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < stores; ++s) {
        threads.emplace_back([&, s] {
            // Each station opens its own connection on its own thread.
            auto store = make();
            // The threads wait here for one another so that their opens collide, including the
            // creation of the tables on a new record. Nothing may return before the count goes up,
            // or the others would spin forever.
            ++ready;
            while (ready < stores)
                std::this_thread::yield();
            if (!store->open()) {
                errors[s] = store->errorString();
                return;
            }
            BoardRecord board;
            board.station = "station" + std::to_string(s);
            for (int i = 0; i < each; ++i) {
                board.board = static_cast<std::uint32_t>(i);
                board.startedUtc = utcText(utcNowMs());
                const auto id = store->startBoard(board);
                // If the board could not be started, a default reservation takes the place of a
                // real one; the test below relies on its status not being Reserved.
                const IdentityReservation reservation = id ? store->reserveIdentity(*id, pool) : IdentityReservation{};
                if (reservation.status != IdentityReservation::Status::Reserved) {
                    errors[s] = store->errorString();
                    return;
                }
                taken[s].push_back(reservation.value);
            }
        });
    }
    // The results are read only after every thread has been joined.
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::uint64_t> all;
    for (int s = 0; s < stores; ++s) {
        EXPECT_EQ(errors[s], "") << "station " << s;
        // Nothing is released during this check, so the values one store receives can only go up.
        EXPECT_TRUE(std::is_sorted(taken[s].begin(), taken[s].end())) << "station " << s;
        all.insert(all.end(), taken[s].begin(), taken[s].end());
    }
    std::sort(all.begin(), all.end());
    std::vector<std::uint64_t> expected(static_cast<std::size_t>(stores * each));
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = pool.first + i;
    EXPECT_EQ(all, expected);  // every value once: none twice, none skipped

    const auto late = openedStore(make);
    ASSERT_TRUE(late);
    // The pool was filled exactly, so one more reservation finds nothing left.
    EXPECT_EQ(late->reserveIdentity(1, pool).status, IdentityReservation::Status::Exhausted);
}

void checkProcessesReservingAtOnce(const std::string& location, int each)
{
    // With 20 values for each of the two processes the range is 0x1000 to 0x1027, which is 40
    // values.
    const QString first = "0x1000", last = QString("0x%1").arg(0x1000 + 2 * each - 1, 0, 16);
    QProcess stations[2];
    // Both processes are started before either is waited for; otherwise they would run one after
    // the other and never compete.
    for (QProcess& station : stations)
        station.start(stationProgram(), {QString::fromStdString(location), "reserve", QString::number(each), first, last});
    std::vector<std::uint64_t> all;
    for (QProcess& station : stations) {
        ASSERT_TRUE(station.waitForFinished(30000));
        EXPECT_EQ(station.exitCode(), 0) << station.readAllStandardError().toStdString();
        // The output ends with a line break, so the split leaves an empty last piece to skip.
        for (const QByteArray& line : station.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                all.push_back(line.toULongLong());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * each));
    // With the right count, no duplicates and the two ends in place, the values have to be the
    // whole range without a gap.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a value was given twice";
    EXPECT_EQ(all.front(), 0x1000u);
    EXPECT_EQ(all.back(), 0x1000u + 2 * each - 1);
}

void checkKilledStationLeavesInterruptedRow(const StoreMaker& make, const std::string& location)
{
    QProcess killed;
    killed.start(stationProgram(), {QString::fromStdString(location), "kill", "0x20", "0x21"});
    ASSERT_TRUE(killed.waitForFinished(30000));
    // Qt reports death by a signal as a crash exit. A normal exit means that the helper gave up
    // before it reached the kill, and its error output says why.
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit) << killed.readAllStandardError().toStdString();
    // Text that is not a number converts to 0, so the next line also catches missing output.
    const std::int64_t id = killed.readAllStandardOutput().trimmed().toLongLong();
    ASSERT_NE(id, 0);

    const auto reader = openedStore(make);
    ASSERT_TRUE(reader);
    const std::vector<BoardRecord> rows = readAll(*reader);
    const BoardRecord* row = findBoard(rows, id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->station, "killed");
    EXPECT_EQ(row->result, BoardResult::Interrupted);
    EXPECT_EQ(row->identity, 0x20u);

    // The killed board's value was spent: the pool goes on after it.
    const IdentityPool pool{"nvds", 0, 4, 0x20, 0x21};
    // The pool has to repeat the helper's name, offset, width and range, because another pool
    // would have values of its own and give 0x20 again.
    const IdentityReservation next = reader->reserveIdentity(id, pool);
    EXPECT_EQ(next.status, IdentityReservation::Status::Reserved);
    EXPECT_EQ(next.value, 0x21u);
}

}  // namespace halyard::test
