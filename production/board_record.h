// The production record of one board: what a station writes for every board
// it programs, from the moment the board is started to the end of its run.
// Unknown values stay empty (a board that failed before the chip id was read
// has none); times are UTC text with milliseconds (utc_time.h), durations
// milliseconds.
#pragma once

#include "operation/run_proof.h"
#include "operation/run_report.h"
#include "production/board_field_value.h"
#include "production/provenance.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// How a board's run ended. `Started` is what the record holds while the run
// is under way; a `started` row that nobody is writing any more reads as
// `Interrupted` (record_store.h).
enum class BoardResult { Started, Passed, Failed, Cancelled, Interrupted };

// "started", "passed", "failed", "cancelled", "interrupted".
const char* boardResultName(BoardResult result);
std::optional<BoardResult> boardResultFromName(std::string_view name);

// One image as it was written: the file's name (no folder), its size in bytes
// and the CRC-16 of its bytes; the SHA-256 of the file as it was read and of
// the bytes this board got (its identity included), and how the run proved
// them on the chip. The SHA-256 values are empty in rows of earlier versions.
struct ImageFacts {
    std::string fileName;
    std::uint32_t size = 0;
    std::uint16_t crc16 = 0;
    std::string fileSha256;     // 64 hex digits
    std::string writtenSha256;  // 64 hex digits
    ProofMethod proof = ProofMethod::None;

    bool operator==(const ImageFacts&) const = default;
};

struct BoardRecord {
    std::int64_t id = 0;  // the store's id of the row (0: not stored)

    std::string station;  // the station's name (by default its host name)
    std::string port;     // the fixture's port
    std::uint32_t board = 0;  // the board's number on its fixture

    std::string startedUtc;  // "2026-12-16T05:10:00.123Z"
    std::string endedUtc;    // empty while the run is under way
    BoardResult result = BoardResult::Started;
    std::string message;  // the failure's text; empty when the board passed
    // The step at which the board's run ended; None for a board that passed
    // (and for a row still under way).
    FailureCause cause = FailureCause::None;

    std::optional<std::uint32_t> bootloaderVersion;
    std::optional<std::uint32_t> chipId;
    std::optional<std::uint32_t> flashId;

    std::optional<ImageFacts> app;
    std::optional<ImageFacts> nvds;
    std::optional<ImageFacts> data;
    std::optional<ImageFacts> ota;  // the OTA loader, with the OTA layout

    // The identity given to the board, with the width (bytes) it is written
    // in, the key of the pool (definition) it came from and its space.
    std::optional<std::uint64_t> identity;
    unsigned identityWidth = 0;
    std::string identityPool;
    std::string identitySpace;
    // Every data field's value (board_field.h), in definition order; empty
    // for a board given none and in rows of earlier versions. A run given
    // a counter field names its first one as the identity above as well.
    std::vector<BoardFieldValue> fields;

    std::optional<std::uint32_t> eraseMs;
    std::optional<std::uint32_t> programMs;
    std::optional<std::uint32_t> verifyMs;
    std::optional<std::uint32_t> totalMs;  // the whole run
    std::optional<std::uint32_t> readbackMs;  // the proof's read-back (RunProofs::readbackMs)
    // The job, lot, operator, tool and host (provenance.h).
    RunProvenance provenance;

    bool operator==(const BoardRecord&) const = default;
};

// "0x" and the value in lower-case hex, zero-padded to `digits`.
std::string hexText(std::uint64_t value, unsigned digits);
// Reads "0x..." (or bare) hex text; nothing for anything else.
std::optional<std::uint64_t> parseHexText(std::string_view text);

}  // namespace halyard
