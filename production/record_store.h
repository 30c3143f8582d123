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
// goes back to the pool, where it is the next one given. A value belongs to
// its pool's space (IdentityPool::space): once given (reserved, spent or
// used) it is never given again in that space, by any definition of it,
// whatever its range, area, offset or width. The store makes the values
// unique across every station on the same record, also when two stations
// reserve at the same moment.
//
// Reading. A `started` row reads as `started` (under way) while the station
// that wrote it is alive: each station keeps a live session in the record
// and beats it every few seconds. It reads as `interrupted` once that
// station stopped without finishing it (its store closed, or it fell silent:
// killed, or its host gone), whichever station or process reads it.
//
// Cost: every call a board makes (start, reserve, spend, use, release,
// finish) and the space's state cost the same however many boards and
// values the record holds.
//
// Failures: each call returns false (or nothing) and lastError() says why,
// as a value; errorString() words it for the operator.
#pragma once

#include "production/board_record.h"
#include "production/identity_pool.h"
#include "production/record_error.h"

#include <algorithm>
#include <cstddef>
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

// What a space has given on the record, seen from one definition of it.
struct IdentitySpaceState {
    std::uint64_t given = 0;         // values of the space given (reserved, spent or used), by any definition
    std::uint64_t kept = 0;          // boards that came back and kept the value they held
    std::uint64_t givenInRange = 0;  // of those, the ones within the definition's range
    std::optional<std::uint64_t> highest;  // the highest value the space has given

    // Values of the definition's range that are still to be given.
    std::uint64_t remaining(const IdentityPool& pool) const
    {
        return pool.size() - std::min(givenInRange, pool.size());
    }
};

// A list field's values as a pool (board_field.h): its space, the key that
// names the list (its field's definition and the SHA-256 of its values) and
// its values in file order. Within a space a value is given once on a
// record, whatever list holds it, as a counter's values are.
struct ValueList {
    std::string space;
    std::string key;
    std::vector<std::string> values;
};

struct ValueReservation {
    enum class Status { Reserved, Exhausted, Failed };
    Status status = Status::Failed;
    std::size_t index = 0;  // when Reserved: the value's place in the list
};

// A value that more than one board's row holds in one space (a record of an
// earlier version could give a value twice when its range was redefined).
struct IdentityDuplicate {
    std::string space;
    std::uint64_t value = 0;
    unsigned width = 0;                  // of the first row that holds it
    std::vector<std::int64_t> boardIds;  // the rows, in the order they were written
    std::vector<BoardRecord> boards;     // the same rows, read as records() reads them
};

class IRecordStore {
public:
    virtual ~IRecordStore() = default;

    // Connects, creates the schema on first use and checks its version.
    virtual bool open() = 0;
    virtual void close() = 0;
    // The last failure; kind None when nothing failed.
    virtual RecordError lastError() const = 0;
    // The last failure in the operator's words; empty when nothing failed.
    std::string errorString() const { return recordErrorText(lastError()); }

    // Writes the board's row as `started` (its result, end, message and
    // durations are not read) and returns the row's id. startBoard and
    // finishBoard write the record's fields' values as well, replacing the
    // ones the row had. Until finishBoard,
    // or until this store is closed, the row counts as under way.
    virtual std::optional<std::int64_t> startBoard(const BoardRecord& record) = 0;
    // Completes the row: every field of `record` but its id.
    virtual bool finishBoard(std::int64_t id, const BoardRecord& record) = 0;

    // The pool's next free value (the lowest of its values, first, first +
    // step, ..., that its space has not given), reserved for the board, and
    // written into its row as the row's identity unless the row names one
    // already (a board's second counter field). Exhausted when every value
    // of the pool is taken.
    virtual IdentityReservation reserveIdentity(std::int64_t boardId, const IdentityPool& pool) = 0;
    // The board's erase begins: the value is spent for good. Fails for a
    // value that is not reserved (never reserved, released, or used).
    virtual bool spendIdentity(const IdentityPool& pool, std::uint64_t value) = 0;
    // The board passed. Fails for a value that is not reserved or spent.
    virtual bool markIdentityUsed(const IdentityPool& pool, std::uint64_t value) = 0;
    // The board never reached its erase: a reserved value returns to the
    // pool, and the row of the board it was reserved for no longer names it.
    // A spent or used value stays as it is (and this still succeeds).
    virtual bool releaseIdentity(const IdentityPool& pool, std::uint64_t value) = 0;

    // The same four for a list's values: the first value of the list, in
    // its order, that the space has not given (Exhausted when none is left),
    // spent, used, released.
    virtual ValueReservation reserveListValue(std::int64_t boardId, const ValueList& list) = 0;
    virtual bool spendListValue(const ValueList& list, const std::string& value) = 0;
    virtual bool markListValueUsed(const ValueList& list, const std::string& value) = 0;
    virtual bool releaseListValue(const ValueList& list, const std::string& value) = 0;
    // How many of the list's values its space has given; nothing when it
    // cannot be read.
    virtual std::optional<std::uint64_t> listValuesTaken(const ValueList& list) = 0;
    // What the list's space has given (as identitySpace, givenInRange being
    // the list's own values given).
    virtual std::optional<IdentitySpaceState> listSpace(const ValueList& list) = 0;

    // A board that came back: whether the value it holds was given in the
    // space on this record (by a station or an import); nothing when it
    // cannot be read.
    virtual std::optional<bool> identityGiven(const IdentityPool& pool, std::uint64_t value) = 0;
    virtual std::optional<bool> listValueGiven(const ValueList& list, const std::string& value) = 0;
    // The board keeps the value it holds: counted as kept in its space (the
    // value stays as the record has it: spent or used by its first board).
    virtual bool keepIdentity(const IdentityPool& pool, std::uint64_t value) = 0;
    virtual bool keepListValue(const ValueList& list, const std::string& value) = 0;

    // How many values of the pool's range are taken (reserved, spent or
    // used) in its space, by every station and definition on this record;
    // nothing when it cannot be read.
    virtual std::optional<std::uint64_t> identitiesTaken(const IdentityPool& pool) = 0;
    // What the pool's space has given, by every station and definition on
    // this record; nothing when it cannot be read.
    virtual std::optional<IdentitySpaceState> identitySpace(const IdentityPool& pool) = 0;
    // Every value that more than one board's row holds within its space,
    // by space and value; nothing when it cannot be read.
    virtual std::optional<std::vector<IdentityDuplicate>> duplicateIdentities() = 0;

    // Every record, oldest first, `started` rows read as described above,
    // each with its fields' values.
    virtual std::optional<std::vector<BoardRecord>> records() = 0;
};

// Marks every `started` row whose id is not in `live` as interrupted.
void readStartedAsInterrupted(std::vector<BoardRecord>& records, const std::set<std::int64_t>& live);

}  // namespace halyard
