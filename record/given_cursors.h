// Where a definition that cannot rely on the runs of consecutive keys (a
// list of values, a counter with a step) goes on giving, at a cost that
// does not grow with the record or with what it has given: given_cursors
// holds per space and definition the next slot to look at and how many of
// the slots before it the space has given (`taken`); given_returns holds
// the slots given back (released), which are given again first, lowest
// first. A slot the space already gave by another definition is passed
// over once (and counted as taken).
//
// The list values themselves: list_values (per space and value its state,
// the list and slot that gave it, the board) and list_spaces (a space's
// count of given and kept values; its row is the lock that serialises the
// space's reservations and releases on every station, as identity_spaces
// is for counters).
//
// Every function runs through `sql` in the caller's transaction and
// returns false on a database error.
#pragma once

#include "record/statements.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace halyard {

// The tables, new and empty (with identity_spaces' count of kept values).
QStringList givenCursorTables();

// Locks the list space's row for the rest of the transaction, making it
// first when the space is new.
bool lockListSpace(Statements& sql, const QString& space);

struct GivenCursor {
    qlonglong nextSlot = 0;
    qlonglong taken = 0;
};
bool readCursor(Statements& sql, const QString& space, const QString& pool, GivenCursor& cursor);
bool writeCursor(Statements& sql, const QString& space, const QString& pool, const GivenCursor& cursor);

// The lowest slot given back, taken out of the returns; nothing when none.
bool takeReturnedSlot(Statements& sql, const QString& space, const QString& pool, std::optional<qlonglong>& slot);
// A slot given back: it is given again first, and no longer counts as taken.
bool returnSlot(Statements& sql, const QString& space, const QString& pool, qlonglong slot);

}  // namespace halyard
