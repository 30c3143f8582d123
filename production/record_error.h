// Why the production record could not be used, as a value: what kind of
// failure it was, which record, and the database's own words (or the facts
// the failure concerns). The store sets it; the texts the operator reads are
// made from it in one place (recordErrorText), so nothing tells failures
// apart by their wording.
#pragma once

#include <string>
#include <utility>

namespace halyard {

struct RecordError {
    enum class Kind {
        None,
        NotOpen,        // a call before open() succeeded (or after close()); detail: "read" or "write"
        DriverMissing,  // the Qt SQL driver is not installed (detail: which)
        Open,           // connecting or opening failed (detail: the database's words)
        SchemaTooNew,   // written by a newer program (detail: the record's version)
        Upgrade,        // the schema could not be upgraded (detail: the database's words)
        Read,
        Write,
        NoSuchBoard,     // finishBoard for a row that is not there (detail: the id)
        IdentityState,   // a value not in the state the call needs (detail: that state; pool, value)
        InvalidPool,     // an identity definition the store cannot take (pool)
        Contended,       // other stations kept taking the value found (pool)
        Create,          // the schema could not be made in a new record (detail: the database's words)
        Exhausted,       // every value of the definition's range is given in its space (pool)
        NotInPool,       // a value outside the definition's range (pool, value)
        Vanished,        // the record's file was deleted, renamed or replaced since it was opened
        // The record did not answer within its time limit, or could not be
        // reached (a server away, a connection cut, a lock held too long by
        // another writer). It may answer again: a station waits and tries
        // again (detail: what was seen, in the database's or the system's words).
        Unavailable,
        // A value this station holds (leased, or given to one of its boards)
        // was given to another board meanwhile: after a failover to a server
        // that lacked the station's last commits (pool, value; detail: which
        // board holds it). pool: the space. Only the fixtures that use it stop.
        Conflict,
    };
    RecordError() = default;
    RecordError(Kind kind, std::string record, std::string detail = {}, std::string pool = {}, std::string value = {})
        : kind(kind), record(std::move(record)), detail(std::move(detail)), pool(std::move(pool)), value(std::move(value))
    {
    }

    Kind kind = Kind::None;
    std::string record;  // the record as the operator names it (RecordLocation::displayText)
    std::string detail;
    // The identity kinds: the definition's key (IdentityPool::key) and the
    // value as the record writes it ("0x0104"). A failure of those kinds
    // that names no definition is worded by its detail alone.
    std::string pool;
    std::string value;

    bool failed() const { return kind != Kind::None; }
    // A failure that may pass by itself: the call can be made again.
    bool transient() const { return kind == Kind::Unavailable; }
    bool operator==(const RecordError&) const = default;
};

// "cannot write the record /var/lib/halyard/record.sqlite: disk I/O error";
// empty when nothing failed.
std::string recordErrorText(const RecordError& error);

}  // namespace halyard
