// The record store's behaviour on any database (see record_store_checks.h).
#include "tests/record/record_store_checks.h"

#include "production/utc_time.h"
#include "record/record_session.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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


}  // namespace

QString stationProgram()
{
    // The helper program is looked up beside the test program, so both have to be built into the
    // same folder.
    return QCoreApplication::applicationDirPath() + "/record_test_station";
}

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
    board.cause = FailureCause::Erase;
    board.totalMs = 5;
    const auto id = station->startBoard(board);
    ASSERT_TRUE(id) << station->errorString();

    // Another connection sees the row as soon as startBoard returns.
    auto rows = readAll(*reader);
    ASSERT_EQ(rows.size(), 1u);
    BoardRecord expected = board;
    expected.id = *id;
    expected.message.clear();
    expected.cause = FailureCause::None;
    expected.totalMs.reset();
    EXPECT_EQ(rows[0], expected);
    EXPECT_EQ(rows[0].result, BoardResult::Started);

    // Completed with every field; the other connection reads them all back.
    BoardRecord finished = fullBoard("line1-a", 2, board.startedUtc);
    finished.id = *id;
    finished.endedUtc = "2026-12-16T05:10:09.579Z";
    finished.result = BoardResult::Failed;
    finished.message = "Verify failed at 0x1000,\nthen \"gave up\"";
    finished.identity = 0xfedcba9876543210ULL;
    finished.identityWidth = 8;
    finished.identityPool = "nvds:0x0:8:0xfedcba9876543200-0xfedcba98765432ff";
    finished.identitySpace = "mac";
    finished.cause = FailureCause::Verify;
    finished.eraseMs = 1200;
    finished.programMs = 6100;
    finished.verifyMs = 2000;
    finished.totalMs = 9456;
    ASSERT_TRUE(station->finishBoard(*id, finished)) << station->errorString();
    rows = readAll(*reader);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], finished);

    // A board started earlier by a station that went away before finishing
    // it: it reads as interrupted, and first (oldest first).
    {
        const auto gone = openedStore(make);
        ASSERT_TRUE(gone);
        BoardRecord early;
        early.station = "line1-b";
        early.port = "ttyACM0";
        early.board = 1;
        early.startedUtc = "2026-12-16T05:09:59.999Z";
        ASSERT_TRUE(gone->startBoard(early)) << gone->errorString();
        EXPECT_EQ(readAll(*reader).front().result, BoardResult::Started);
    }
    rows = readAll(*reader);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].station, "line1-b");
    EXPECT_EQ(rows[0].result, BoardResult::Interrupted);
    EXPECT_EQ(rows[0].endedUtc, "");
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
    const IdentityPool pool{"nvds", 0x40, 2, 0x0100, 0x0103};

    auto reserve = [&](SqlRecordStore& store, const IdentityPool& from) {
        BoardRecord board;
        board.station = "line1-a";
        board.startedUtc = utcText(utcNowMs());
        const auto id = store.startBoard(board);
        EXPECT_TRUE(id) << store.errorString();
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
    ASSERT_TRUE(other->releaseIdentity(pool, 0x101)) << other->errorString();
    expectValue(reserve(*station, pool).second, 0x102);
    ASSERT_TRUE(station->markIdentityUsed(pool, 0x102));
    ASSERT_TRUE(station->releaseIdentity(pool, 0x102));
    expectValue(reserve(*other, pool).second, 0x103);

    EXPECT_EQ(station->identitiesTaken(pool), 4u) << "0x100 reserved, 0x101 spent, 0x102 used, 0x103 reserved";
    EXPECT_EQ(other->identitiesTaken(IdentityPool{"nvds", 0x40, 2, 0x0102, 0x0104}), 2u) << "the space's values";
    IdentityPool serial = pool;
    serial.space = "serial";
    EXPECT_EQ(other->identitiesTaken(serial), 0u) << "another space";

    // Exhausted, for every station on the record.
    for (SqlRecordStore* store : {station.get(), other.get()}) {
        const IdentityReservation none = reserve(*store, pool).second;
        EXPECT_EQ(none.status, IdentityReservation::Status::Exhausted);
        EXPECT_EQ(store->errorString(), "the identity pool nvds:0x40:2:0x0100-0x0103 is exhausted");
    }
    // A reserved value given back below the others is found again.
    ASSERT_TRUE(station->releaseIdentity(pool, 0x100));
    const auto [againBoard, again] = reserve(*other, pool);
    expectValue(again, 0x100);

    // Another area of the same space has none left; another space has
    // values of its own.
    const IdentityPool data{"data", 0x40, 2, 0x0100, 0x0103};
    EXPECT_EQ(reserve(*station, data).second.status, IdentityReservation::Status::Exhausted);
    expectValue(reserve(*station, serial).second, 0x100);

    // The board's row carries its identity; the row of the board that gave
    // it back no longer does.
    const std::vector<BoardRecord> rows = readAll(*other);
    const BoardRecord* released = findBoard(rows, firstBoard);
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released->identity, std::nullopt);
    EXPECT_EQ(released->identityPool, "");
    EXPECT_EQ(released->identitySpace, "");
    const BoardRecord* row = findBoard(rows, againBoard);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->identity, 0x100u);
    EXPECT_EQ(row->identityWidth, 2u);
    EXPECT_EQ(row->identityPool, pool.key());
    EXPECT_EQ(row->identitySpace, kDefaultIdentitySpace);

    // Only a reserved value can be spent, and only a taken one used.
    const IdentityPool spare{"nvds", 0x80, 1, 0x10, 0x11};
    EXPECT_FALSE(station->spendIdentity(spare, 0x10));
    EXPECT_EQ(station->errorString(), "the value 0x10 of the identity pool nvds:0x80:1:0x10-0x11 is not reserved");
    EXPECT_FALSE(station->markIdentityUsed(spare, 0x11));
    EXPECT_FALSE(station->spendIdentity(pool, 0x102));  // used already

    // A value from outside the pool, and a pool that is no pool.
    EXPECT_FALSE(station->spendIdentity(pool, 0x104));
    EXPECT_EQ(station->errorString(), "the value 0x0104 is not of the identity pool nvds:0x40:2:0x0100-0x0103");
    const IdentityReservation invalid = station->reserveIdentity(firstBoard, IdentityPool{"nvds", 0, 1, 0, 0x100});
    EXPECT_EQ(invalid.status, IdentityReservation::Status::Failed);
    EXPECT_EQ(station->errorString(), "the identity pool nvds:0x0:1:0x00-0x100 is not valid");
}

void checkIdentitySpaces(const StoreMaker& make)
{
    const auto station = openedStore(make);
    ASSERT_TRUE(station);
    std::vector<std::uint64_t> given;
    auto reserve = [&](const IdentityPool& pool) {
        BoardRecord board;
        board.station = "line1-a";
        board.startedUtc = utcText(utcNowMs());
        const auto id = station->startBoard(board);
        EXPECT_TRUE(id) << station->errorString();
        const IdentityReservation reservation = station->reserveIdentity(id.value_or(0), pool);
        if (reservation.status == IdentityReservation::Status::Reserved)
            given.push_back(reservation.value);
        return reservation;
    };
    // A space of its own, so that the check runs on a record that others use.
    auto definition = [](unsigned offset, unsigned width, std::uint64_t first, std::uint64_t last) {
        return IdentityPool{"nvds", offset, width, first, last, "mac"};
    };
    struct Step {
        IdentityPool pool;
        std::vector<std::uint64_t> values;  // given, in order; then the pool is exhausted when `exhausted`
        bool exhausted;
    };
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    const Step steps[] = {
        // A range that runs out, is made wider, then moved: the space goes on.
        {definition(0x10, 6, 1, 100), {1, 2}, false},
        {definition(0x10, 6, 1, 200), {3, 4}, false},
        {definition(0x10, 6, 2, 100), {5, 6}, false},
        // Another offset and another width: the same values, so the same space.
        {definition(0x20, 4, 1, 10), {7, 8}, false},
        {definition(0x10, 1, 0, 9), {0, 9}, true},
        // A range wholly inside the values given.
        {definition(0x10, 2, 3, 7), {}, true},
        // Both ends of the unsigned 64 bits, and across their middle.
        {definition(0x10, 8, kMax - 1, kMax), {kMax - 1, kMax}, true},
        {definition(0x10, 8, kTop - 2, kTop + 1), {kTop - 2, kTop - 1, kTop, kTop + 1}, true},
    };
    for (const Step& step : steps) {
        for (const std::uint64_t value : step.values) {
            const IdentityReservation reservation = reserve(step.pool);
            EXPECT_EQ(reservation.status, IdentityReservation::Status::Reserved) << station->errorString();
            EXPECT_EQ(reservation.value, value) << step.pool.key();
        }
        if (step.exhausted) {
            EXPECT_EQ(reserve(step.pool).status, IdentityReservation::Status::Exhausted) << step.pool.key();
            EXPECT_EQ(station->lastError().kind, RecordError::Kind::Exhausted);
        }
    }
    std::vector<std::uint64_t> sorted = given;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a value was given twice";

    // What the space has given, seen from one definition.
    const IdentityPool wide = definition(0x10, 6, 1, 200);
    const auto state = station->identitySpace(wide);
    ASSERT_TRUE(state) << station->errorString();
    EXPECT_EQ(state->given, given.size());
    EXPECT_EQ(state->givenInRange, 9u) << "1 to 9";
    EXPECT_EQ(state->highest, kMax);
    EXPECT_EQ(state->remaining(wide), 191u);
    EXPECT_EQ(station->identitiesTaken(wide), 9u);

    // A value released by one definition is the next given by another.
    ASSERT_TRUE(station->releaseIdentity(definition(0x10, 6, 2, 100), 5));
    const IdentityReservation again = reserve(definition(0x20, 4, 1, 10));
    EXPECT_EQ(again.value, 5u);
    // A value one definition gave is spent through another of its space
    // (the value is the space's), and stays given.
    EXPECT_TRUE(station->spendIdentity(wide, 5)) << station->errorString();
    EXPECT_TRUE(station->releaseIdentity(wide, 5)) << station->errorString();
    EXPECT_EQ(reserve(wide).value, 10u);

    // Another space knows none of them.
    IdentityPool uid = wide;
    uid.space = "uid";
    const auto none = station->identitySpace(uid);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->given, 0u);
    EXPECT_EQ(none->givenInRange, 0u);
    EXPECT_EQ(none->highest, std::nullopt);
    EXPECT_EQ(reserve(uid).value, 1u);

    // A record of this version holds no value twice.
    const auto duplicates = station->duplicateIdentities();
    ASSERT_TRUE(duplicates) << station->errorString();
    EXPECT_TRUE(duplicates->empty());
}

std::vector<std::uint64_t> reserveAtOnce(const StoreMaker& make, const IdentityPool& pool, int stores, int each)
{
    std::vector<std::vector<std::uint64_t>> taken(stores);
    std::vector<std::string> errors(stores);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < stores; ++s) {
        threads.emplace_back([&, s] {
            // Each station opens its own connection on its own thread.
            auto store = make();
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
                const IdentityReservation reservation = id ? store->reserveIdentity(*id, pool) : IdentityReservation{};
                if (reservation.status != IdentityReservation::Status::Reserved) {
                    errors[s] = store->errorString();
                    return;
                }
                taken[s].push_back(reservation.value);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::uint64_t> all;
    for (int s = 0; s < stores; ++s) {
        EXPECT_EQ(errors[s], "") << "station " << s;
        EXPECT_TRUE(std::is_sorted(taken[s].begin(), taken[s].end())) << "station " << s;
        all.insert(all.end(), taken[s].begin(), taken[s].end());
    }
    std::sort(all.begin(), all.end());
    return all;
}

void checkReservingAtOnce(const StoreMaker& make, int stores, int each)
{
    const IdentityPool pool{"nvds", 0, 3, 0x10000, 0x10000 + static_cast<std::uint64_t>(stores * each) - 1};
    const std::vector<std::uint64_t> all = reserveAtOnce(make, pool, stores, each);
    std::vector<std::uint64_t> expected(static_cast<std::size_t>(stores * each));
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = pool.first + i;
    EXPECT_EQ(all, expected);  // every value once: none twice, none skipped

    const auto late = openedStore(make);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->reserveIdentity(1, pool).status, IdentityReservation::Status::Exhausted);
}

std::vector<std::uint64_t> reserveFromProcesses(const std::string& location, int each, const QString& first,
                                                const QString& last)
{
    QProcess stations[2];
    for (QProcess& station : stations)
        station.start(stationProgram(), {QString::fromStdString(location), "reserve", QString::number(each), first, last});
    std::vector<std::uint64_t> all;
    for (QProcess& station : stations) {
        EXPECT_TRUE(station.waitForFinished(30000));
        EXPECT_EQ(station.exitCode(), 0) << station.readAllStandardError().toStdString();
        for (const QByteArray& line : station.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                all.push_back(line.toULongLong());
    }
    std::sort(all.begin(), all.end());
    return all;
}

void checkProcessesReservingAtOnce(const std::string& location, int each)
{
    const QString first = "0x1000", last = QString("0x%1").arg(0x1000 + 2 * each - 1, 0, 16);
    const std::vector<std::uint64_t> all = reserveFromProcesses(location, each, first, last);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * each));
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a value was given twice";
    EXPECT_EQ(all.front(), 0x1000u);
    EXPECT_EQ(all.back(), 0x1000u + 2 * each - 1);
}

void checkKilledStationLeavesInterruptedRow(const StoreMaker& make, const std::string& location)
{
    // The station beats often, and this process counts it gone soon after
    // it stops: the test waits for a second, not for ten.
    const SessionTiming kept = sessionTiming();
    setSessionTiming({100, 1500});
    QProcess killed;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HALYARD_SESSION_BEAT_MS", "100");
    killed.setProcessEnvironment(environment);
    killed.start(stationProgram(), {QString::fromStdString(location), "kill", "0x20", "0x21"});
    ASSERT_TRUE(killed.waitForReadyRead(30000)) << killed.readAllStandardError().toStdString();
    const std::int64_t id = killed.readAllStandardOutput().trimmed().toLongLong();
    ASSERT_NE(id, 0);

    const auto reader = openedStore(make);
    ASSERT_TRUE(reader);
    std::vector<BoardRecord> rows = readAll(*reader);
    const BoardRecord* row = findBoard(rows, id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->result, BoardResult::Started) << "under way while its station lives";

    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(30000));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rows = readAll(*reader);
        row = findBoard(rows, id);
        ASSERT_NE(row, nullptr);
    } while (row->result == BoardResult::Started && std::chrono::steady_clock::now() < giveUp);
    setSessionTiming(kept);
    EXPECT_EQ(row->station, "killed");
    EXPECT_EQ(row->result, BoardResult::Interrupted);
    EXPECT_EQ(row->identity, 0x20u);

    // The killed board's value was spent: the pool goes on after it.
    const IdentityPool pool{"nvds", 0, 4, 0x20, 0x21};
    const IdentityReservation next = reader->reserveIdentity(id, pool);
    EXPECT_EQ(next.status, IdentityReservation::Status::Reserved);
    EXPECT_EQ(next.value, 0x21u);
}

}  // namespace halyard::test
