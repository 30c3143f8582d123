// The record store's behaviour, checked the same way on every database:
// each check takes a maker of stores on one record (each call a new
// connection, as a second station would have) and reports through GoogleTest.
#pragma once

#include "production/board_record.h"
#include "production/identity_pool.h"
#include "record/sql_record_store.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halyard::test {

using StoreMaker = std::function<std::unique_ptr<SqlRecordStore>()>;

// The helper program record_test_station beside the test program.
QString stationProgram();

// A store from the maker, opened (a failed open is a test failure: null).
std::unique_ptr<SqlRecordStore> openedStore(const StoreMaker& make);

// A board with every field known.
BoardRecord fullBoard(const std::string& station, std::uint32_t number, const std::string& startedUtc);

// Rows are written as `started`, committed, and completed by finishBoard;
// another connection sees each step at once; a board whose store went away
// reads as interrupted; the records come oldest first.
void checkBoardsAreCommittedStepByStep(const StoreMaker& make);

// Values come in order, a released value comes back, a spent or used one
// never does, an exhausted pool says so, spaces do not share values.
void checkIdentityPool(const StoreMaker& make);

// Values are unique per space, whatever the range, offset or width of the
// definitions that give them: ranges that grow, shrink and move, the ends
// of the 64 bits, a released value given by another definition, the space's
// state, another space.
void checkIdentitySpaces(const StoreMaker& make);

// `stores` stores on their own threads, each opening its own connection at
// the same moment, reserve `each` values of the pool each: every value they
// got, sorted (an error or values out of order are test failures).
std::vector<std::uint64_t> reserveAtOnce(const StoreMaker& make, const IdentityPool& pool, int stores, int each);

// `stores` stores on their own threads reserve `each` values each, all at
// once, from one pool of exactly that many values, on a record that none of
// them has opened yet.
void checkReservingAtOnce(const StoreMaker& make, int stores, int each);

// Two processes (the helper program record_test_station) reserving `each`
// values each of the range FIRST-LAST at once: every value they got, sorted.
std::vector<std::uint64_t> reserveFromProcesses(const std::string& location, int each, const QString& first,
                                                const QString& last);

// The same from two processes (the helper program record_test_station).
void checkProcessesReservingAtOnce(const std::string& location, int each);

// A station killed in the middle of a board leaves a `started` row that
// reads as interrupted, and its identity spent.
void checkKilledStationLeavesInterruptedRow(const StoreMaker& make, const std::string& location);

}  // namespace halyard::test
