// A station process for the record tests: reserves identities from a shared
// record, or is killed in the middle of a board.
//   record_test_station LOCATION reserve COUNT FIRST LAST   prints one value a line
//   record_test_station LOCATION read                       reads it read-only: prints
//                                                           "boards B tallied T spaces S
//                                                           found F" (F: rows holding 1)
//   record_test_station LOCATION kill FIRST LAST            starts a board, reserves
//                                                           and spends a value, prints
//                                                           the board's id, then waits
//                                                           (beating) until it is killed
#include "production/record_location.h"
#include "record/record_reader.h"
#include "record/sql_record_store.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace halyard;

namespace {

int readRecord(const RecordLocation& location)
{
    SqlRecordReader reader(location);
    std::size_t boards = 0;
    std::uint64_t tallied = 0;
    std::optional<std::vector<BoardTally>> tallies;
    std::optional<std::vector<RecordSpace>> spaces;
    std::optional<std::vector<FoundIdentity>> found;
    const bool read = reader.open() && reader.forEachBoard({}, [&](const BoardRecord&) { return ++boards, true; }) &&
                      (tallies = reader.tallies({})) && (spaces = reader.spaces()) &&
                      (found = reader.find(IdentityQuery{std::nullopt, 1}));
    if (!read) {
        std::fprintf(stderr, "%s\n", reader.errorString().c_str());
        return 1;
    }
    for (const BoardTally& tally : *tallies)
        tallied += tally.boards;
    std::printf("boards %zu tallied %llu spaces %zu found %zu\n", boards, static_cast<unsigned long long>(tallied),
                spaces->size(), found->empty() ? 0 : found->front().boards.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    RecordLocation location;
    std::string error;
    if (!parseRecordLocation(argv[1], location, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::string action = argv[2];
    if (action == "read")
        return readRecord(location);
    if (argc < 5)
        return 2;
    const bool kill = action == "kill";
    const int count = kill ? 1 : std::atoi(argv[3]);
    const IdentityPool pool{"nvds", 0, 4, std::strtoull(argv[kill ? 3 : 4], nullptr, 0),
                            std::strtoull(argv[kill ? 4 : 5], nullptr, 0)};

    SqlRecordStore store(location);
    if (!store.open()) {
        std::fprintf(stderr, "%s\n", store.errorString().c_str());
        return 1;
    }
    BoardRecord board;
    board.station = kill ? "killed" : "reserver";
    board.port = "ttyTEST";
    for (int i = 0; i < count; ++i) {
        board.board = static_cast<std::uint32_t>(i + 1);
        const auto id = store.startBoard(board);
        const IdentityReservation reservation = id ? store.reserveIdentity(*id, pool) : IdentityReservation{};
        if (reservation.status != IdentityReservation::Status::Reserved) {
            std::fprintf(stderr, "%s\n", store.errorString().c_str());
            return 1;
        }
        if (kill) {
            if (!store.spendIdentity(pool, reservation.value))
                return 1;
            std::printf("%lld\n", static_cast<long long>(*id));
            std::fflush(stdout);
            // Its session beats on while it waits to be killed.
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::printf("%llu\n", static_cast<unsigned long long>(reservation.value));
    }
    return 0;
}
