// A record of schema version 1 as the program of that version left it, and
// the checks that it comes through the upgrade whole: the kept SQLite file
// (fixtures/v1-record.sqlite, written by that program's store), and the same
// rows written into a version 1 schema on any database with the statements
// that program made its schema with.
//
// What the kept record holds (ten boards of three stations):
//   board ids 1-5: definition A (nvds:0x10:6, 1-100): 1 reserved (its station
//     stopped before the erase: reads interrupted), 2 used (passed), 3 spent
//     (failed), 4 released (cancelled before its erase), 5 spent (killed
//     mid-board: interrupted)
//   board id 6: definition B (the same area, 1-200) gave 1 again (the fault
//     of version 1), used (passed)
//   board ids 7, 8: definition C (data:0x20:8, 0xfffffffffffffff0-...ff):
//     0x...f0 used, 0x...f1 released (failed before the erase)
//   board ids 9, 10: no identity (failed, passed)
#pragma once

#include "tests/record/raw_record.h"
#include "tests/record/record_store_checks.h"

#include <QStringList>

#include <map>
#include <string>

namespace halyard::test {

// The kept file and the old program's own exports of it.
std::string v1FixturePath();
std::string v1FixtureExport(const char* suffix);  // "jsonl" or "csv"

// The version 1 schema as that program created it.
QStringList v1Schema(bool postgres);
// Creates the version 1 schema on `raw` and copies every row of `v1File` (a
// copy of the kept file) into it, ids included.
void writeV1Record(RawRecord& raw, const std::string& v1File);

// What a record holds before it is upgraded: every row of every table.
struct V1Snapshot {
    std::vector<RawRow> boards;      // SELECT * FROM boards ORDER BY id
    std::vector<RawRow> identities;  // pool, slot, value, state, board_id
};
V1Snapshot v1Snapshot(RawRecord& raw);

// After the upgrade (by the stores of `make`): version 2, every row and
// field kept, each value once in the space "identity" in its strongest
// state, no value given again, the duplicate listed, the same schema as a
// record made new (`fresh`: a record of this version on the same database).
void checkV1RecordUpgraded(const StoreMaker& make, RawRecord& raw, const V1Snapshot& before, RawRecord& fresh);

// `stores` stores on their own threads open the version 1 record at once
// and reserve values: it is upgraded once, and no value is given twice.
void checkUpgradingAtOnce(const StoreMaker& make, RawRecord& raw, int stores);
// The same from two processes (record_test_station).
void checkProcessesUpgradingAtOnce(const std::string& location, RawRecord& raw);

// A version 1 record whose upgrade fails part way is left as it was.
void checkFailedUpgradeChangesNothing(const StoreMaker& make, RawRecord& raw);

}  // namespace halyard::test
