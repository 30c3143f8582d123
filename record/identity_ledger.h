// The identities' ledger beside the table identities, so that what a board
// does with its identity costs the same at ten million values as at ten:
// identity_spaces (a space's count of given values; its row is the lock that
// serialises the space's reservations and releases on every station),
// identity_pools (the count per definition) and identity_runs (the space's
// given values as runs of consecutive keys, first_key to last_key). The
// lowest value of a range that its space has not given is then found in
// one index step: the first of the range, or the value after the run that
// holds it; a released value splits its run, and so it is found again.
//
// Every function runs its statements through `sql` (the connection's
// prepared statements) inside the caller's transaction and returns false on
// a database error (sql.lastError() says which).
#pragma once

#include "record/record_schema.h"
#include "record/statements.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace halyard {

// Locks the space's row for the rest of the transaction, making it first
// when the space is new.
bool lockIdentitySpace(Statements& sql, const QString& space);

// The lowest key in [firstKey, lastKey] that the space has not given: set
// `found` to it, or to nothing when every key of the range is given.
bool lowestFreeIdentity(Statements& sql, const QString& space, qlonglong firstKey, qlonglong lastKey,
                        std::optional<qlonglong>& found);

// The key is given now: its run grows, or two runs become one, or it is a
// run of its own. A key already in a run changes nothing.
bool takeIdentityKey(Statements& sql, const QString& space, qlonglong key);
// The key is no longer given: its run shrinks or splits in two.
bool giveBackIdentityKey(Statements& sql, const QString& space, qlonglong key);

// The space's and the definition's counts move by `delta` (+1 given, -1 released).
bool countIdentity(Statements& sql, const QString& space, const QString& pool, int delta);

// How many keys of [firstKey, lastKey] the space has given.
bool identitiesGivenIn(Statements& sql, SqlDialect dialect, const QString& space, qlonglong firstKey,
                       qlonglong lastKey, std::uint64_t& given);

// The ledger's tables, new and empty.
QStringList identityLedgerTables();
// Statements that fill the ledger from the table identities (an upgraded
// record's values).
QStringList fillIdentityLedger();

}  // namespace halyard
