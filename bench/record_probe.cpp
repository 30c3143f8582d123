// The record benchmark's child processes and a board's sequence (record_probe.h).
#include "bench/record_probe.h"

#include "bench/record_fill.h"
#include "bench/statistics.h"
#include "production/board_record.h"
#include "production/record_location.h"
#include "production/record_report.h"
#include "production/utc_time.h"
#include "record/record_reader.h"
#include "record/sql_record_store.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>
#include <vector>

namespace halyard::bench {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int failed(const std::string& what)
{
    std::fprintf(stderr, "halyard-bench: %s\n", what.c_str());
    return 1;
}

// Children started with the same SPACE build equal pools, so they compete for the same values. The
// 1 in the initializer matters to the callers: find() draws its values from 1 upwards, and
// runStations() expects the values handed out in a new space to be 1, 2, 3 and so on.
IdentityPool poolIn(const std::string& space)
{
    return IdentityPool{"nvds", 0x10, 4, 1, 0xFFFFFFFF, space};
}

// Opening the record is timed apart from the queries. The same pass then runs six times on one
// reader: the first has its own figure, and the other five give the warm median.
int summary(const RecordLocation& location, const TallyGrouping& grouping)
{
    const auto start = Clock::now();
    SqlRecordReader reader(location);
    if (!reader.open())
        return failed(reader.errorString());
    const double openMs = msSince(start);
    std::uint64_t tallied = 0, given = 0;
    // A failed tallies() skips spaces(), so the reader's error text still belongs to the call that
    // failed. Both results are optional, and an empty record is no failure: it gives totals of 0.
    const auto once = [&]() {
        const auto tallies = reader.tallies({}, grouping);
        const auto spaces = tallies ? reader.spaces() : std::nullopt;
        if (!spaces)
            return false;
        // The totals are set back on each pass. Without this the six passes would add up, and a
        // record of 1000 boards would print 6000 as tallied.
        tallied = given = 0;
        for (const BoardTally& tally : *tallies)
            tallied += tally.boards;
        for (const RecordSpace& space : *spaces)
            given += space.given;
        return true;
    };
    auto at = Clock::now();
    if (!once())
        return failed(reader.errorString());
    const double firstMs = msSince(at);
    std::vector<double> warm;
    // A median keeps one disturbed pass from moving the figure: warm passes of 2, 2, 3, 3 and 40
    // ms give 3 ms, where their mean would be 10 ms.
    for (int i = 0; i < 5; ++i) {
        at = Clock::now();
        if (!once())
            return failed(reader.errorString());
        warm.push_back(msSince(at));
    }
    std::printf("open_ms %.3f first_ms %.3f warm_ms %.3f tallied %llu given %llu\n", openMs, firstMs, median(warm),
                static_cast<unsigned long long>(tallied), static_cast<unsigned long long>(given));
    return 0;
}

// Times single lookups by value on one open reader, and checks each answer as it goes. HIGHEST
// must be at least 1, since the distribution needs a lower bound that is not above its upper one.
int find(const RecordLocation& location, int count, std::uint64_t highest, unsigned seed)
{
    SqlRecordReader reader(location);
    if (!reader.open())
        return failed(reader.errorString());
    // The seed comes from the command line, so a run can be repeated with the same sequence of
    // values under the same standard library.
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::uint64_t> values(1, highest);
    std::vector<double> times;
    int wrong = 0;
    double worst = 0;
    // The bound is inclusive because the first lookup is reported separately: with COUNT 100 the
    // loop makes 101 lookups, and 100 times remain for the median once the first is taken out. The
    // maximum and the wrong count take in the first lookup too.
    for (int i = 0; i <= count; ++i) {
        const std::uint64_t value = values(random);
        const auto at = Clock::now();
        const auto found = reader.find(IdentityQuery{std::nullopt, value});
        const double ms = msSince(at);
        // No result at all means the reader failed, which ends the run. An empty list is an
        // answer, and is counted as wrong below.
        if (!found)
            return failed(reader.errorString());
        // The order of the conditions matters: each size is checked before front() is called,
        // which is undefined on an empty vector.
        const bool right = found->size() == 1 && found->front().boards.size() == 1 &&
                           found->front().boards.front().identity == value && !found->front().state.empty();
        wrong += right ? 0 : 1;
        times.push_back(ms);
        worst = std::max(worst, ms);
    }
    const double first = times.front();
    times.erase(times.begin());
    std::printf("first_ms %.3f median_ms %.3f max_ms %.3f lookups %d wrong %d\n", first, median(times), worst, count,
                wrong);
    return 0;
}

// The store is opened before the ready byte is sent, so neither its opening nor the wait for the
// other stations is part of a board's time.
int station(const RecordLocation& location, const std::string& space, int boards)
{
    SqlRecordStore store(location);
    if (!store.open())
        return failed(store.errorString());
    const IdentityPool pool = poolIn(space);
    // Ready; then every station starts at once, when the parent closes
    // the other end of standard input.
    const char ready = 'r';
    // Descriptor 3 must have been set up by the parent, as runStations() does through readyFd. It
    // is closed right after the byte, so that the parent sees the pipe end once no station holds
    // it.
    if (::write(3, &ready, 1) != 1)
        return failed("cannot say it is ready");
    ::close(3);
    char buffer[16];
    // Whatever arrives is dropped: only the end of the input counts, and read() reports that with
    // 0 when the last writing end is closed.
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    // The process id keeps stations that run at the same time apart in the record, though they
    // were started with the same arguments.
    const std::string name = "station-" + std::to_string(::getpid());
    for (int i = 0; i < boards; ++i) {
        const auto at = Clock::now();
        const BoardOutcome board = recordBoard(store, pool, name, "/dev/ttyACM0", static_cast<std::uint32_t>(i + 1));
        if (!board.ok)
            return failed(board.error);
        // Milliseconds become whole microseconds: 3.25 ms prints as 3250, and runStations()
        // divides by 1000 again.
        std::printf("%llu %.0f\n", static_cast<unsigned long long>(board.value), msSince(at) * 1000);
    }
    // Output to a file is buffered, so a write error may show only at this flush. The exit status
    // then tells the parent that the printed values are incomplete.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

namespace {

// Holds what is known before an identity is reserved. Apart from the arguments and the start time
// the values are constants, so the rows of different boards are alike in shape and size.
BoardRecord startingBoard(const std::string& station, const std::string& port, std::uint32_t number)
{
    BoardRecord board;
    board.station = station;
    board.port = port;
    board.board = number;
    board.startedUtc = utcText(utcNowMs());
    board.bootloaderVersion = 0x00010002;
    board.chipId = 0x4b583430;
    board.flashId = 0x00c84013;
    board.app = ImageFacts{"app-1.5.0.bin", 61440, 37346};
    board.nvds = ImageFacts{"nvds-line1.bin", 4096, 7439};
    return board;
}

// Changes the board in memory only; finishBoard() has to follow for the record to get it. The
// pool's key and space go in beside the value, since a value alone does not tell which pool it
// came from.
void passed(BoardRecord& board, const IdentityPool& pool, std::uint64_t identity)
{
    board.identity = identity;
    board.identityWidth = pool.width;
    board.identityPool = pool.key();
    board.identitySpace = pool.space;
    board.result = BoardResult::Passed;
    board.endedUtc = utcText(utcNowMs());
    board.eraseMs = 320;
    board.programMs = 1700;
    board.verifyMs = 130;
    board.totalMs = 2500;
}

}  // namespace

// The steps depend on each other: the row's id is needed to reserve, the value is spent before the
// row says passed, and it is marked used only after that row is written. The first failure returns
// with the step's name in the error, and undoes nothing of the earlier steps.
BoardOutcome recordBoard(SqlRecordStore& store, const IdentityPool& pool, const std::string& station,
                         const std::string& port, std::uint32_t number)
{
    BoardOutcome outcome;
    BoardRecord board = startingBoard(station, port, number);
    const std::optional<std::int64_t> id = store.startBoard(board);
    if (!id) {
        outcome.error = "startBoard: " + store.errorString();
        return outcome;
    }
    const IdentityReservation reservation = store.reserveIdentity(*id, pool);
    if (reservation.status != IdentityReservation::Status::Reserved) {
        outcome.error = "reserveIdentity: " + store.errorString();
        return outcome;
    }
    if (!store.spendIdentity(pool, reservation.value)) {
        outcome.error = "spendIdentity: " + store.errorString();
        return outcome;
    }
    passed(board, pool, reservation.value);
    if (!store.finishBoard(*id, board)) {
        outcome.error = "finishBoard: " + store.errorString();
        return outcome;
    }
    if (!store.markIdentityUsed(pool, reservation.value)) {
        outcome.error = "markIdentityUsed: " + store.errorString();
        return outcome;
    }
    outcome.ok = true;
    outcome.value = reservation.value;
    return outcome;
}

// Follows recordBoard() with a second reservation beside the first. Both values are reserved
// before either is spent, so a failed list reservation leaves the identity reserved but not spent.
BoardOutcome recordFieldBoard(SqlRecordStore& store, const IdentityPool& pool, const ValueList& list,
                              const std::string& station, const std::string& port, std::uint32_t number)
{
    BoardOutcome outcome;
    // As a station starts it: its fields get their values during the run.
    BoardRecord board = startingBoard(station, port, number);
    const std::optional<std::int64_t> id = store.startBoard(board);
    if (!id) {
        outcome.error = "startBoard: " + store.errorString();
        return outcome;
    }
    const IdentityReservation reservation = store.reserveIdentity(*id, pool);
    if (reservation.status != IdentityReservation::Status::Reserved) {
        outcome.error = "reserveIdentity: " + store.errorString();
        return outcome;
    }
    const ValueReservation listed = store.reserveListValue(*id, list);
    if (listed.status != ValueReservation::Status::Reserved) {
        outcome.error = "reserveListValue: " + store.errorString();
        return outcome;
    }
    // The reservation gives a position, while spending and marking go by the text. The reference
    // points into the caller's list, which must stay unchanged until the end, and at() throws when
    // the position is outside it.
    const std::string& serial = list.values.at(listed.index);
    if (!store.spendIdentity(pool, reservation.value)) {
        outcome.error = "spendIdentity: " + store.errorString();
        return outcome;
    }
    if (!store.spendListValue(list, serial)) {
        outcome.error = "spendListValue: " + store.errorString();
        return outcome;
    }
    passed(board, pool, reservation.value);
    board.fields = fillFieldValues(reservation.value, serial);
    if (!store.finishBoard(*id, board)) {
        outcome.error = "finishBoard: " + store.errorString();
        return outcome;
    }
    if (!store.markIdentityUsed(pool, reservation.value)) {
        outcome.error = "markIdentityUsed: " + store.errorString();
        return outcome;
    }
    if (!store.markListValueUsed(list, serial)) {
        outcome.error = "markListValueUsed: " + store.errorString();
        return outcome;
    }
    outcome.ok = true;
    outcome.value = reservation.value;
    outcome.listIndex = listed.index;
    return outcome;
}

// The counts include the program, the flag, the mode and the location, so a mode with one argument
// of its own needs argc 5. A known mode with a wrong count falls through to the error at the end.
int runRecordChild(int argc, char** argv)
{
    if (argc < 4)
        return failed("--record-child needs a mode and a record");
    const std::string mode = argv[2];
    RecordLocation location;
    std::string error;
    if (!parseRecordLocation(argv[3], location, error))
        return failed(error);
    if (mode == "summary" && argc == 5 && (std::string(argv[4]) == "every" || std::string(argv[4]) == "summary"))
        return summary(location, std::string(argv[4]) == "every" ? TallyGrouping{} : kSummaryGrouping);
    if (mode == "fill" && argc == 5) {
        if (!fillRecord(location, std::strtoull(argv[4], nullptr, 10), error))
            return failed(error);
        return 0;
    }
    if (mode == "find" && argc == 7)
        return find(location, std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10),
                    static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10)));
    if (mode == "station" && argc == 6)
        return station(location, argv[4], std::atoi(argv[5]));
    return failed("--record-child: unknown mode or wrong arguments");
}

}  // namespace halyard::bench
