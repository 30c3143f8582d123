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

}  // namespace halyard::test
