// What the record benchmark measures in a process of its own (a fresh
// process starts with SQLite's page cache empty, as a command does), as
// modes of halyard-bench itself, each printing its figures on one line:
//   halyard-bench --record-child fill LOCATION BOARDS
//       fills the record (new or empty) with BOARDS boards (record_fill.h)
//   halyard-bench --record-child summary LOCATION every|summary
//       "open_ms O first_ms F warm_ms W tallied T given G": the reader's
//       tallies({}) (with every part of the key, or grouped as record
//       summary asks) and spaces(), first in the new process, then the
//       median of five more; the boards the tallies count, the values given
//   halyard-bench --record-child find LOCATION COUNT MAX SEED
//       "first_ms F median_ms M max_ms X lookups N wrong W": find() of
//       COUNT random values of 1..MAX of the filled space; wrong counts
//       the answers other than one board holding that value
//   halyard-bench --record-child station LOCATION SPACE BOARDS
//       a station: opens the store, writes a byte on descriptor 3, waits
//       for the end of its standard input (the common start), then records
//       BOARDS boards, printing "VALUE MICROSECONDS" for each
// and the boards' sequences that a station makes on the record, without
// data fields and with them.
#pragma once

#include "production/identity_pool.h"
#include "production/record_store.h"

#include <cstdint>
#include <string>

namespace halyard {
class SqlRecordStore;
}

namespace halyard::bench {

inline constexpr const char* kRecordChildFlag = "--record-child";

// argv[1] is kRecordChildFlag: runs the mode and returns the exit status.
int runRecordChild(int argc, char** argv);

struct BoardOutcome {
    bool ok = false;
    std::uint64_t value = 0;
    std::size_t listIndex = 0;  // a board with fields: its list value's place
    std::string error;
};

// One board as a station records it: startBoard, reserveIdentity,
// spendIdentity, finishBoard (passed), markIdentityUsed.
BoardOutcome recordBoard(SqlRecordStore& store, const IdentityPool& pool, const std::string& station,
                         const std::string& port, std::uint32_t number);

// One board with data fields (record_fill.h's fillFields()) as a station
// records it: startBoard, reserveIdentity of the counter's pool and
// reserveListValue of `list`, spendIdentity and spendListValue,
// finishBoard (passed, with its three field values), markIdentityUsed and
// markListValueUsed.
BoardOutcome recordFieldBoard(SqlRecordStore& store, const IdentityPool& pool, const ValueList& list,
                              const std::string& station, const std::string& port, std::uint32_t number);

}  // namespace halyard::bench
