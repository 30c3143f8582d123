// The production record's seam: where a station writes the record of every
// board and takes each board's identity from a pool. Implemented on Qt SQL
// (record/SqlRecordStore) for an SQLite file or a PostgreSQL server that
// several stations share.
//
// Every write is its own committed transaction, finished before the call
// returns: a board's row is written as `started` before its flash is touched
// and completed when its run ends, so a station that is killed leaves only
// `started` rows behind and loses nothing else.
//
// Identities. A value reserved for a board is in the record, committed,
// before the board's erase. It is spent once the erase begins and never given
// to another board after that, whatever happens; it becomes used when the
// board passes; a value whose board never reached the erase is released and
// goes back to the pool, where it is the next one given. The store makes the
// values unique across every station on the same record, also when two
// stations reserve at the same moment.
//
// Reading. A `started` row reads as `interrupted` unless this process is
// still writing it (started it and has not finished it): the station that
// wrote it was stopped before the board's run ended. A station that exports
// its record while it runs therefore shows its own boards under way as
// `started`, and those of any other station as `interrupted`.
//
// Failures: each call returns false (or nothing) and errorString() says why
// in words that the station shows the operator as the reason it stops.
#pragma once

#include "production/board_record.h"
#include "production/identity_pool.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halyard {

struct IdentityReservation {
    enum class Status { Reserved, Exhausted, Failed };
    Status status = Status::Failed;
    std::uint64_t value = 0;  // when Reserved
};

class IRecordStore {
public:
    virtual ~IRecordStore() = default;

    // Connects, creates the schema on first use and checks its version.
    virtual bool open() = 0;
    virtual void close() = 0;
    // The last failure, for the operator; empty when nothing failed.
    virtual std::string errorString() const = 0;

    // Writes the board's row as `started` (its result, end, message and
    // durations are not read) and returns the row's id. Until finishBoard,
    // or until this store is closed, the row counts as under way.
    virtual std::optional<std::int64_t> startBoard(const BoardRecord& record) = 0;
    // Completes the row: every field of `record` but its id.
    virtual bool finishBoard(std::int64_t id, const BoardRecord& record) = 0;

    // The pool's next free value, reserved for the board (and written into
    // its row). Exhausted when every value of the pool is taken.
    virtual IdentityReservation reserveIdentity(std::int64_t boardId, const IdentityPool& pool) = 0;
    // The board's erase begins: the value is spent for good. Fails for a
    // value that is not reserved (never reserved, released, or used).
    virtual bool spendIdentity(const IdentityPool& pool, std::uint64_t value) = 0;
    // The board passed. Fails for a value that is not reserved or spent.
    virtual bool markIdentityUsed(const IdentityPool& pool, std::uint64_t value) = 0;
    // The board never reached its erase: a reserved value returns to the
    // pool. A spent or used value stays as it is (and this still succeeds).
    virtual bool releaseIdentity(const IdentityPool& pool, std::uint64_t value) = 0;

    // How many values of the pool are taken (reserved, spent or used), by
    // every station on this record; nothing when it cannot be read.
    virtual std::optional<std::uint64_t> identitiesTaken(const IdentityPool& pool) = 0;

    // Every record, oldest first, `started` rows read as described above.
    virtual std::optional<std::vector<BoardRecord>> records() = 0;
};

// Marks every `started` row whose id is not in `live` as interrupted.
void readStartedAsInterrupted(std::vector<BoardRecord>& records, const std::set<std::int64_t>& live);

}  // namespace halyard
