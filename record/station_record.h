// A station's record on a shared PostgreSQL record: its boards go first into
// the station's own journal (station_journal.h) and are forwarded from there
// to the shared record by a thread of the station, in order and idempotently
// (SqlRecordStore::forwardEntry), so that the line keeps programming while
// its record server is away, and a repeat after a lost answer or a crash
// never writes twice. The values its boards get come from leases: blocks of
// each space's values that the shared record gives to this journal
// (lease_block.h says how many), taken ahead by the forwarder, so that a
// board waits for the record only when a lease is empty.
//
// One StationRecord per station process: open() locks and opens the
// journal, forwards what an earlier run left in it (before the first board:
// a station restarted after a crash), and starts the forwarder;
// fixtureStore() makes a fixture's IRecordStore (made and used on that
// fixture's thread); close() forwards what it can within a bound, returns
// the leases' unused values and stops the forwarder. Destroyed without
// close() it stops the forwarder and returns nothing, as a killed station:
// its leased values stay its own, for the next start with the same journal.
//
// After a reconnection the forwarder compares the shared record's highest
// forwarded entry of this journal with its own (a promoted asynchronous
// standby may lack the last commits): entries the server lacks are
// forwarded again, leased values it lacks are taken again, and a value it
// gave to another board meanwhile is a conflict (RecordError::Kind::Conflict)
// that fails the next call of every fixture store that uses its space.
#pragma once

#include "production/record_error.h"
#include "production/record_location.h"
#include "production/record_store.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace halyard {

struct StationRecordOptions {
    RecordLocation record;  // the shared record
    std::string station;
    std::size_t fixtures = 1;
    std::string journalPath;
    // How long a failed forward waits before it is tried again.
    int retryMs = 1000;
    // How long close() goes on forwarding when the record does not answer.
    int closeWithinMs = 3000;
    // Forwarded entries the journal keeps (the latest), for a shared record
    // that lost its last commits; older ones are trimmed.
    std::int64_t keepForwarded = 2000;
};

// What the station's record is doing, for the front ends.
struct StationRecordState {
    std::uint64_t pendingBoards = 0;  // boards with an entry not forwarded yet
    bool answering = true;            // the shared record answered the last call
    RecordError lastError;            // its last failure (kind None once it answers again)
    bool operator==(const StationRecordState&) const = default;
};

class StationRecord {
public:
    explicit StationRecord(StationRecordOptions options);
    ~StationRecord();

    StationRecord(const StationRecord&) = delete;
    StationRecord& operator=(const StationRecord&) = delete;

    // False with lastError(): the journal in use by another process, not
    // readable, or what it holds not forwarded (the record away, or a conflict).
    bool open();
    // Forwards what it can: until nothing is left, or closeWithinMs when the
    // record does not answer; then the waits still under way are ended
    // (abortWaits), so that a station ends without waiting for a server.
    void close();
    // Thread-safe (the operator's interrupt): every wait on the shared
    // record ends now and nothing more is asked of it; what is not forwarded
    // stays in the journal for the next start, and the leases stay the
    // station's.
    void abortWaits();
    RecordError lastError() const;

    // A fixture's store; open() it on the fixture's thread.
    std::unique_ptr<IRecordStore> fixtureStore();

    StationRecordState state() const;
    // Called on the forwarder's thread whenever the state changes.
    void onChange(std::function<void(const StationRecordState&)> callback);

    const std::string& journalId() const;
    // The block a lease takes now (lease_block.h).
    std::uint64_t blockSize() const;
    // Waits until nothing is left to forward (true) or `ms` pass (false).
    bool waitForwarded(int ms) const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

}  // namespace halyard
