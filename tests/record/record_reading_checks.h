// The record's ledger, tallies and read-only reader, checked the same way on
// every database: each check takes a maker of stores and the record's
// location (for the reader, which opens it read-only).
#pragma once

#include "production/record_location.h"
#include "tests/record/record_store_checks.h"

#include <string>

namespace halyard::test {

// Reservations, spends, uses and releases in random order over definitions
// whose ranges overlap, against a model of the space: every value given is
// the model's lowest free one, the space's counts are the model's.
void checkLedgerFollowsModel(const StoreMaker& make);

// The tallies the reader counts, for windows on and off the hour and for
// one station, are what the boards' rows say; a board finished again is
// counted once, as it ended last.
void checkTalliesFollowBoards(const StoreMaker& make, const RecordLocation& location);

// Boards read page by page are the store's rows, in its order, through a
// filter; an identity is found in its spaces with its rows; an import adds
// its boards and takes their values, and a refused one writes nothing.
void checkReaderAndImport(const StoreMaker& make, const RecordLocation& location);

// A board's proof and provenance (each image's SHA-256 values and proof,
// the OTA loader, the read-back time, the job, lot, operator, tool and
// host) kept from startBoard and finishBoard to the store's rows, the
// reader's pages and its find; a board without a job keeps none of the
// job's fields. `space` names an identity space of the check's own.
void checkProofAndProvenanceKept(const StoreMaker& make, const RecordLocation& location,
                                 const std::string& space = "proven");

// A board whose every field of the proof and the provenance is set.
BoardRecord provenBoard(const std::string& station, std::uint32_t number, const std::string& started);

}  // namespace halyard::test
