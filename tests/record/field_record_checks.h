// The record's data fields, checked the same way on SQLite and PostgreSQL:
// each board's field values, lists given once per space in their order,
// counters with a step, rework (kept values) and the exports and find.
#pragma once

#include "production/record_location.h"
#include "tests/record/raw_record.h"
#include "tests/record/record_store_checks.h"

namespace halyard::test {

// Field values are written with the row, replaced when it finishes, and
// read back by records(), the reader's pages and streams, find and the
// exports (a column per field name, in the order the names first came).
void checkFieldValuesKept(const StoreMaker& make, const RecordLocation& location);

// A list's values come in its order, each once per space across lists; a
// released value comes back first; spent and used ones never do; the list
// runs out; rework finds and keeps values the record gave.
void checkListValues(const StoreMaker& make);

// Two stores on their own threads reserving from one list at once never
// get the same value, and between them give every value.
void checkListRace(const StoreMaker& make, int each);

// A counter with a step gives first, first + step, ...; passes over values
// its space gave by another definition; gives a released value again
// first; counts what it gave; a board's second counter leaves the row's
// identity as it was; kept values are counted per space.
void checkSteppedCountersAndKeep(const StoreMaker& make);

// Imported boards' field values are taken in their spaces.
void checkImportedFieldsTaken(const StoreMaker& make);

// Takes a record made at this version back to version 4's tables (the
// tables and column version 5 added dropped, the version set to 4).
void undoVersion5(RawRecord& raw);
// The same back to version 5: no leases, no table forwarded.
void undoVersion6(RawRecord& raw);

}  // namespace halyard::test
