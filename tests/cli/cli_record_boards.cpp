// The small record of the record command's tests (cli_record_boards.h).
#include "tests/cli/cli_record_boards.h"

#include "production/utc_time.h"
#include "record/sql_record_store.h"

#include <gtest/gtest.h>

namespace halyard::test {

namespace {

// One row of the table below, holding what differs between the boards; everything else is set in
// the loop. A null pool means the board never asks for an identity.
struct Board {
    const char* station;
    const char* port;
    std::uint32_t number;
    const char* started;
    // Both times must parse as UTC and the end must not come before the start, because their
    // difference is dereferenced and cast to an unsigned count. The first board, 05:10:00.123 to
    // 05:10:09.579, gets 9456 ms.
    const char* ended;
    BoardResult result;
    FailureCause cause;
    const IdentityPool* pool;
};

}  // namespace

// Converts from UTF-8, so that std::string paths can go into the argument lists given to runCli.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Takes each board through the store's steps in order: start, reserve and spend an identity, mark
// it used if the board passed, then finish. The first refusal ends the run, and boards finished
// before it are not taken back.
bool makeSmallRecord(const std::string& path)
{
    RecordLocation location;
    location.path = path;
    SqlRecordStore store(location);
    if (!store.open()) {
        ADD_FAILURE() << store.errorString();
        return false;
    }
    // The order matters: the two kMacPool rows reserve in turn, so the first gets 0xc0ffee000001
    // and the second 0xc0ffee000002, values the tests look for.
    const Board boards[] = {
        {"line1-a", "ttyACM0", 1, "2026-12-16T05:10:00.123Z", "2026-12-16T05:10:09.579Z", BoardResult::Passed,
         FailureCause::None, &kMacPool},
        {"line1-a", "ttyACM0", 2, "2026-12-16T05:11:00.000Z", "2026-12-16T05:11:02.500Z", BoardResult::Failed,
         FailureCause::Erase, &kMacPool},
        {"line1-a", "ttyACM1", 1, "2026-12-16T05:12:00.000Z", "2026-12-16T05:12:05.000Z", BoardResult::Passed,
         FailureCause::None, nullptr},
        {"line1-b", "ttyUSB0", 1, "2026-12-17T06:00:00.000Z", "2026-12-17T06:00:04.250Z", BoardResult::Passed,
         FailureCause::None, &kSerialPool},
    };
    for (const Board& b : boards) {
        BoardRecord record;
        record.station = b.station;
        record.port = b.port;
        record.board = b.number;
        record.startedUtc = b.started;
        const std::optional<std::int64_t> id = store.startBoard(record);
        if (!id) {
            ADD_FAILURE() << store.errorString();
            return false;
        }
        if (b.pool) {
            const IdentityReservation reserved = store.reserveIdentity(*id, *b.pool);
            // The short circuit keeps the order: nothing is spent unless reserved, nothing marked
            // used unless spent. The failed board stops after spending, so its value stays spent
            // and is not used.
            if (reserved.status != IdentityReservation::Status::Reserved || !store.spendIdentity(*b.pool, reserved.value) ||
                (b.result == BoardResult::Passed && !store.markIdentityUsed(*b.pool, reserved.value))) {
                ADD_FAILURE() << store.errorString();
                return false;
            }
            record.identity = reserved.value;
            record.identityWidth = b.pool->width;
            record.identityPool = b.pool->key();
            record.identitySpace = b.pool->space;
        }
        record.endedUtc = b.ended;
        record.result = b.result;
        record.cause = b.cause;
        record.message = b.result == BoardResult::Failed ? "Operation Failed!" : "";
        record.bootloaderVersion = 0x00010203;
        record.chipId = 0x2c00 + b.number;
        record.flashId = 0xc84013;
        record.app = ImageFacts{"app.bin", 20480, 0xbeef};
        record.nvds = ImageFacts{"board.nvds", 4096, 0x0a0b};
        record.eraseMs = 1200;
        // Wrapped in std::string because comparing the bare pointers would not compare the text.
        if (std::string(b.station) == "line1-b") {
            // A board of a released job, every image with its SHA-256 values
            // and proof, the OTA loader with it.
            record.provenance = RunProvenance{"release-a", "1.4.0", std::string(64, 'a'), true, std::string(64, 'f'),
                                              "L-0042", "ana", "1.30", "line1-pc"};
            record.app->fileSha256 = std::string(64, '1');
            record.app->writtenSha256 = std::string(64, '1');
            record.app->proof = ProofMethod::TargetVerify;
            record.nvds->fileSha256 = std::string(64, '2');
            // Differs from the file's value, unlike in the other two images, so here the two can
            // be told apart.
            record.nvds->writtenSha256 = std::string(64, '3');
            record.nvds->proof = ProofMethod::ReadBack;
            record.ota = ImageFacts{"OTA.bin", 2048, 0x0c4e, std::string(64, '4'), std::string(64, '4'),
                                    ProofMethod::TargetVerify};
            record.readbackMs = 37;
        } else if (b.number == 2) {
            // Reached only by line1-a's second board; the two other line1-a boards keep the
            // default provenance.
            record.provenance.lot = "L-0041";
            record.provenance.operatorName = "bo";
        }
        // The run as long as the board was on the fixture, so that the CSV's
        // seconds (its only duration) read the same from the times.
        record.totalMs = static_cast<std::uint32_t>(*parseUtcText(b.ended) - *parseUtcText(b.started));
        if (!store.finishBoard(*id, record)) {
            ADD_FAILURE() << store.errorString();
            return false;
        }
    }
    return true;
}

}  // namespace halyard::test
