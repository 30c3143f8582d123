// What a StationRecord shares with its fixture stores and its forwarder
// (station_record.h): the journal's id, the leases in memory, the spaces in
// conflict, the state, and the forwarder's wake-up. Every member after
// `mutex` is guarded by it.
#pragma once

#include "record/station_journal.h"
#include "record/station_record.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class QLockFile;

namespace halyard {

class SqlRecordStore;

// One lease: the values of one definition (an identity's pool, or a list)
// that this journal holds and has given to no board, lowest first.
struct Lease {
    bool list = false;
    IdentityPool pool;
    std::string space;
    std::string listKey;
    std::shared_ptr<const ValueList> values;  // a list's, once a fixture used it
    bool known = false;                       // a fixture used it in this run: the forwarder tops it up
    bool leasing = false;                     // a block is being taken for it (by a fixture or the forwarder)
    std::set<std::uint64_t> numbers;
    std::map<std::int64_t, std::string> bySlot;

    std::size_t size() const { return list ? bySlot.size() : numbers.size(); }
};

std::string leaseKeyOf(const IdentityPool& pool);
std::string leaseKeyOf(const std::string& space, const std::string& listKey);
std::string leaseKeyOf(const LeasedValue& value);

struct StationRecord::Core {
    StationRecordOptions options;
    std::string journalId;
    std::unique_ptr<QLockFile> lock;
    std::thread forwarder;

    mutable std::mutex mutex;
    std::condition_variable wake;             // the forwarder: work, or stop
    mutable std::condition_variable changed;  // the state changed
    bool work = false;
    bool stopping = false;     // the forwarder ends now
    bool closing = false;      // the forwarder forwards what it can, returns the leases and ends
    bool drained = false;      // set by the forwarder once closing is done
    StationRecordState state;
    RecordError error;  // open()'s
    std::function<void(const StationRecordState&)> callback;
    std::map<std::string, Lease> leases;
    std::map<std::string, RecordError> conflicts;  // by space
    std::vector<std::int64_t> recentStarts;
    // The shared record's connections in use (the forwarder's, each
    // fixture's), so that abortWaits() can end their waits from any thread.
    std::set<SqlRecordStore*> sharedStores;
    bool abandoned = false;     // abortWaits(): nothing more is asked of the shared record
    bool forwarderEnded = false;

    // Register a connection before its first call, and unregister it before
    // it is destroyed (an abandoned station's new one is ended at once).
    void watchShared(SqlRecordStore* store);
    void unwatchShared(SqlRecordStore* store);
    bool isAbandoned() const;

    std::uint64_t blockSizeLocked() const;
    void notify();
};

// The forwarder's steps (station_forwarder.cpp), also run by open() on its
// own thread: every pending entry forwarded in order (false on the first
// failure, the shared store's error then says why); the journal's entries and
// leases checked against a shared record that may have lost its last
// commits; leases topped up; their unused values returned.
bool forwardPending(StationRecord::Core& core, SqlRecordStore& shared, StationJournal& journal);
bool reassertJournal(StationRecord::Core& core, SqlRecordStore& shared, StationJournal& journal);
bool topUpLeases(StationRecord::Core& core, SqlRecordStore& shared, StationJournal& journal);
bool returnLeases(StationRecord::Core& core, SqlRecordStore& shared, StationJournal& journal);
void runForwarder(std::shared_ptr<StationRecord::Core> core);

// A fixture's store (journal_record_store.cpp).
std::unique_ptr<IRecordStore> makeJournalRecordStore(std::shared_ptr<StationRecord::Core> core);

}  // namespace halyard
