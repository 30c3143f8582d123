// A station process for the record tests: reserves identities from a shared
// record, or is killed in the middle of a board.
//   record_test_station LOCATION reserve COUNT FIRST LAST   prints one value a line
//   record_test_station LOCATION kill FIRST LAST            starts a board, reserves
//                                                           and spends a value, prints
//                                                           the board's id, then waits
//                                                           (beating) until it is killed
#include "production/record_location.h"
#include "record/sql_record_store.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace halyard;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5)
        return 2;
    RecordLocation location;
    std::string error;
    if (!parseRecordLocation(argv[1], location, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::string action = argv[2];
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
