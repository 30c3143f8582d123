// The station's forwarder (station_record_core.h): its thread forwards the
// journal's entries to the shared record in order, tries again about every
// second while the record does not answer, checks the journal against a
// record it reconnected to, takes new lease blocks ahead, trims the
// journal, and at close returns the leases' unused values.
#include "record/sql_record_store.h"
#include "record/station_record_core.h"

#include <chrono>

namespace halyard {

namespace {

// Entries read from the journal at a time.
constexpr int kForwardBatch = 64;

// Records a conflict for the value's space: the fixtures that use it stop.
void noteConflict(StationRecord::Core& core, const RecordError& error)
{
    std::lock_guard<std::mutex> hold(core.mutex);
    core.conflicts.emplace(error.pool, error);
}

}  // namespace

bool forwardPending(StationRecord::Core& core, SqlRecordStore& shared, StationJournal& journal)
{
    for (;;) {
        const auto entries = journal.pending(kForwardBatch);
        if (!entries)
            return false;
        if (entries->empty())
            return true;
        for (const JournalEntry& entry : *entries) {
            std::optional<std::int64_t> board;
            if (entry.kind != JournalEntry::Kind::Start)
                board = journal.sharedBoard(entry.board);
            const auto forwarded = shared.forwardEntry(core.journalId, core.options.station, entry, board);
            if (!forwarded) {
                if (shared.lastError().kind == RecordError::Kind::Conflict)
                    noteConflict(core, shared.lastError());
                return false;
            }
            if (!journal.markForwarded(entry, forwarded->boardId))
                return false;
        }
    }
}

bool reassertJournal(StationRecord::Core& core, SqlRecordStore& shared, StationJournal& journal)
{
    // Entries the shared record lacks (it lost its last commits) are
    // forwarded again; forwarding is idempotent, so a doubt costs nothing.
    const auto theirs = shared.forwardedUpTo(core.journalId);
    const auto mine = journal.highestForwarded();
    if (!theirs || !mine)
        return false;
    if (*theirs < *mine && !journal.unmarkAfter(*theirs))
        return false;
    // What the journal holds is forwarded before its leases are compared: a
    // value a board gave back (its release not forwarded yet, the station
    // killed) is still that board's on the record until then.
    if (!forwardPending(core, shared, journal))
        return false;
    // Leased values the shared record lacks are taken again.
    std::map<std::string, Lease> leases;
    {
        std::lock_guard<std::mutex> hold(core.mutex);
        leases = core.leases;
    }
    for (const auto& [key, lease] : leases) {
        if (lease.size() == 0)
            continue;
        bool done;
        if (lease.list) {
            std::vector<std::pair<std::string, std::int64_t>> values;
            for (const auto& [slot, value] : lease.bySlot)
                values.emplace_back(value, slot);
            done = shared.reassertLeasedListValues(lease.space, lease.listKey, core.journalId, values);
        } else {
            done = shared.reassertLeasedIdentities(lease.pool, core.journalId,
                                                   std::vector<std::uint64_t>(lease.numbers.begin(), lease.numbers.end()));
        }
        if (!done) {
            if (shared.lastError().kind == RecordError::Kind::Conflict)
                noteConflict(core, shared.lastError());
            return false;
        }
    }
    return true;
}

bool topUpLeases(StationRecord::Core& core, SqlRecordStore& shared, StationJournal& journal)
{
    std::vector<Lease> low;
    std::uint64_t block = 0;
    {
        std::lock_guard<std::mutex> hold(core.mutex);
        block = core.blockSizeLocked();
        for (auto& [key, lease] : core.leases)
            if (lease.known && !lease.leasing && lease.size() < block / 2 && (!lease.list || lease.values)) {
                lease.leasing = true;  // a fixture that finds it empty waits for this block
                low.push_back(lease);
            }
    }
    const auto leased = [&](const Lease& lease) {
        {
            std::lock_guard<std::mutex> hold(core.mutex);
            core.leases[lease.list ? leaseKeyOf(lease.space, lease.listKey) : leaseKeyOf(lease.pool)].leasing = false;
        }
        core.changed.notify_all();
    };
    for (std::size_t at = 0; at < low.size(); ++at) {
        const Lease& lease = low[at];
        // This lease is done with; after a failure, so are those after it.
        const auto given = [&](bool ok) {
            for (std::size_t rest = at; rest < (ok ? at + 1 : low.size()); ++rest)
                leased(low[rest]);
            return ok;
        };
        std::vector<LeasedValue> values;
        if (lease.list) {
            const auto bySlot = shared.leaseListValues(*lease.values, core.journalId, block);
            if (!bySlot)
                return given(false);
            for (const std::size_t slot : *bySlot)
                values.push_back(LeasedValue{true, {}, 0, lease.space, lease.listKey, lease.values->values.at(slot),
                                             static_cast<std::int64_t>(slot)});
        } else {
            const auto numbers = shared.leaseIdentities(lease.pool, core.journalId, block);
            if (!numbers)
                return given(false);
            for (const std::uint64_t number : *numbers)
                values.push_back(LeasedValue{false, lease.pool, number, {}, {}, {}, lease.pool.slotOf(number).value_or(-1)});
        }
        if (values.empty()) {
            // The pool has nothing more: the lease is not topped up again.
            {
                std::lock_guard<std::mutex> hold(core.mutex);
                core.leases[lease.list ? leaseKeyOf(lease.space, lease.listKey) : leaseKeyOf(lease.pool)].known = false;
            }
            given(true);
            continue;
        }
        // A value the shared record gave but the journal did not keep (a
        // crash here) is given to nobody: never twice.
        if (!journal.addLeased(values))
            return given(false);
        {
            std::lock_guard<std::mutex> hold(core.mutex);
            Lease& held = core.leases[leaseKeyOf(values.front())];
            for (const LeasedValue& value : values) {
                if (value.list)
                    held.bySlot.emplace(value.slot, value.value);
                else
                    held.numbers.insert(value.number);
            }
        }
        given(true);
    }
    return true;
}

bool returnLeases(StationRecord::Core& core, SqlRecordStore& shared, StationJournal& journal)
{
    std::map<std::string, Lease> leases;
    {
        std::lock_guard<std::mutex> hold(core.mutex);
        leases = core.leases;
    }
    for (const auto& [key, lease] : leases) {
        std::vector<LeasedValue> gone;
        bool done;
        if (lease.list) {
            std::vector<std::string> values;
            for (const auto& [slot, value] : lease.bySlot) {
                values.push_back(value);
                gone.push_back(LeasedValue{true, {}, 0, lease.space, lease.listKey, value, slot});
            }
            done = values.empty() || shared.returnLeasedListValues(lease.space, core.journalId, values);
        } else {
            const std::vector<std::uint64_t> values(lease.numbers.begin(), lease.numbers.end());
            for (const std::uint64_t value : values)
                gone.push_back(LeasedValue{false, lease.pool, value, {}, {}, {}, -1});
            done = values.empty() || shared.returnLeasedIdentities(lease.pool, core.journalId, values);
        }
        if (!done || !journal.removeLeased(gone))
            return false;
        std::lock_guard<std::mutex> hold(core.mutex);
        core.leases.erase(key);
    }
    return true;
}

void runForwarder(std::shared_ptr<StationRecord::Core> shared)
{
    StationRecord::Core& core = *shared;
    const StationRecordOptions& options = core.options;
    SqlRecordStore record(options.record);
    core.watchShared(&record);
    StationJournal journal(options.journalPath);
    bool journalOpen = journal.open();
    bool connected = false;
    bool failing = false;
    std::chrono::steady_clock::time_point closeBy{};
    int sinceTrim = 0;

    const auto publish = [&](bool answering, const RecordError& error) {
        std::function<void(const StationRecordState&)> callback;
        StationRecordState now;
        const std::optional<std::uint64_t> pending = journalOpen ? journal.pendingBoards() : std::nullopt;
        {
            std::lock_guard<std::mutex> hold(core.mutex);
            now.pendingBoards = pending.value_or(core.state.pendingBoards);
            now.answering = answering;
            now.lastError = error;
            if (now == core.state) {
                core.changed.notify_all();
                return;
            }
            core.state = now;
            callback = core.callback;
        }
        core.changed.notify_all();
        if (callback)
            callback(now);
    };

    for (;;) {
        bool closing = false;
        {
            std::unique_lock<std::mutex> hold(core.mutex);
            // After a failure the back-off runs out whatever comes meanwhile.
            if (failing)
                core.wake.wait_for(hold, std::chrono::milliseconds(options.retryMs), [&] { return core.stopping; });
            else
                core.wake.wait_for(hold, std::chrono::seconds(1),
                                   [&] { return core.work || core.stopping || core.closing; });
            if (core.stopping)
                break;
            closing = core.closing;
            core.work = false;
            if (closing && closeBy == std::chrono::steady_clock::time_point{})
                closeBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.closeWithinMs);
        }
        if (!journalOpen)
            journalOpen = journal.open();
        // Connected anew (or for the first time): the record may have lost
        // what this journal forwarded to the server it had before.
        bool done = journalOpen;
        if (done && !connected) {
            done = !core.isAbandoned() && record.open() && reassertJournal(core, record, journal);
            connected = done;
        }
        done = done && forwardPending(core, record, journal);
        done = done && (closing || topUpLeases(core, record, journal));
        if (done && ++sinceTrim >= 16) {
            journal.trim(options.keepForwarded);
            sinceTrim = 0;
        }
        if (done && closing) {
            journal.trim(options.keepForwarded);
            const bool pending = journal.pendingBoards().value_or(1) != 0;
            if (!pending)
                returnLeases(core, record, journal);
            publish(true, {});
            break;
        }
        const RecordError error = done ? RecordError{} : (journalOpen ? record.lastError() : journal.lastError());
        if (!done && error.kind != RecordError::Kind::Conflict) {
            // The next try connects again: a connection the server dropped is gone.
            record.close();
            connected = false;
        }
        failing = !done;
        publish(done || error.kind == RecordError::Kind::Conflict, error);
        if (closing && std::chrono::steady_clock::now() >= closeBy)
            break;
    }
    journal.close();
    record.close();
    core.unwatchShared(&record);
    {
        std::lock_guard<std::mutex> hold(core.mutex);
        core.forwarderEnded = true;
    }
    core.changed.notify_all();
}

}  // namespace halyard
