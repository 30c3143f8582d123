// The station's record: its journal locked and opened, what an earlier run
// left forwarded first, the forwarder started and stopped (station_record.h).
#include "record/station_record.h"

#include "production/utc_time.h"
#include "record/lease_block.h"
#include "record/sql_record_store.h"
#include "record/station_record_core.h"

#include <QFileInfo>
#include <QLockFile>

#include <chrono>

namespace halyard {

std::string leaseKeyOf(const IdentityPool& pool)
{
    return "identity\n" + (pool.space.empty() ? std::string(kDefaultIdentitySpace) : pool.space) + "\n" + pool.key();
}

std::string leaseKeyOf(const std::string& space, const std::string& listKey)
{
    return "list\n" + (space.empty() ? std::string(kDefaultIdentitySpace) : space) + "\n" + listKey;
}

std::string leaseKeyOf(const LeasedValue& value)
{
    return value.list ? leaseKeyOf(value.space, value.listKey) : leaseKeyOf(value.pool);
}

std::uint64_t StationRecord::Core::blockSizeLocked() const
{
    return leaseBlockSize(recentStarts, options.fixtures);
}

void StationRecord::Core::notify()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        work = true;
    }
    wake.notify_all();
}

StationRecord::StationRecord(StationRecordOptions options)
    : m_core(std::make_shared<Core>())
{
    m_core->options = std::move(options);
}

StationRecord::~StationRecord()
{
    // As a killed station: the forwarder stops, the leases stay the journal's.
    {
        std::lock_guard<std::mutex> hold(m_core->mutex);
        m_core->stopping = true;
    }
    m_core->wake.notify_all();
    if (m_core->forwarder.joinable())
        m_core->forwarder.join();
    m_core->lock.reset();  // a fixture store may outlive it, the lock goes with the process
}

RecordError StationRecord::lastError() const
{
    std::lock_guard<std::mutex> hold(m_core->mutex);
    return m_core->error;
}

bool StationRecord::open()
{
    Core& core = *m_core;
    const auto failed = [&](RecordError error) {
        std::lock_guard<std::mutex> hold(core.mutex);
        core.error = std::move(error);
        core.lock.reset();
        return false;
    };
    const std::string& path = core.options.journalPath;
    // One process per journal: a second one is refused, a killed one's lock
    // is stale and taken over.
    core.lock = std::make_unique<QLockFile>(QString::fromStdString(path + ".lock"));
    core.lock->setStaleLockTime(0);
    if (!core.lock->tryLock(0)) {
        qint64 pid = 0;
        QString host, application;
        core.lock->getLockInfo(&pid, &host, &application);
        return failed(RecordError{RecordError::Kind::Open, "journal " + path,
                                  "it is in use by another station (process " + std::to_string(pid) + ")"});
    }
    StationJournal journal(path);
    if (!journal.open())
        return failed(journal.lastError());
    core.journalId = journal.id();
    const auto leased = journal.leased();
    const auto open = journal.openBoards();
    const auto starts = journal.recentStarts(kLeaseRateBoards);
    if (!leased || !open || !starts)
        return failed(journal.lastError());
    {
        std::lock_guard<std::mutex> hold(core.mutex);
        core.recentStarts = *starts;
        for (const LeasedValue& value : *leased) {
            Lease& lease = core.leases[leaseKeyOf(value)];
            lease.list = value.list;
            lease.pool = value.pool;
            lease.space = value.space;
            lease.listKey = value.listKey;
            if (value.list)
                lease.bySlot.emplace(value.slot, value.value);
            else
                lease.numbers.insert(value.number);
        }
    }
    // Boards an earlier run started and never finished (it was stopped or
    // killed mid-board) read interrupted once forwarded.
    for (const std::int64_t board : *open) {
        JournalEntry abandon;
        abandon.kind = JournalEntry::Kind::Abandon;
        abandon.board = board;
        abandon.atMs = utcNowMs();
        if (!journal.append(abandon))
            return failed(journal.lastError());
    }
    // What the journal holds goes to the shared record before the first board.
    {
        SqlRecordStore shared(core.options.record);
        if (!shared.open() || !reassertJournal(core, shared, journal) || !forwardPending(core, shared, journal))
            return failed(shared.lastError());
        const auto pending = journal.pendingBoards();
        std::lock_guard<std::mutex> hold(core.mutex);
        core.state.pendingBoards = pending.value_or(0);
    }
    journal.close();
    core.forwarder = std::thread(runForwarder, m_core);
    return true;
}

void StationRecord::close()
{
    Core& core = *m_core;
    if (!core.forwarder.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(core.mutex);
        core.closing = true;
        core.work = true;
    }
    core.wake.notify_all();
    {
        // A forwarder stuck in a call to a server that does not answer is
        // not waited for beyond the bound: its waits are ended.
        std::unique_lock<std::mutex> hold(core.mutex);
        const auto bound = std::chrono::milliseconds(core.options.closeWithinMs + 1000);
        if (!core.changed.wait_for(hold, bound, [&] { return core.forwarderEnded; })) {
            hold.unlock();
            abortWaits();
        }
    }
    core.forwarder.join();
    core.lock.reset();
}

void StationRecord::abortWaits()
{
    Core& core = *m_core;
    {
        std::lock_guard<std::mutex> hold(core.mutex);
        core.abandoned = true;
        core.stopping = true;
        for (SqlRecordStore* store : core.sharedStores)
            store->abortWaits();
    }
    core.wake.notify_all();
}

void StationRecord::Core::watchShared(SqlRecordStore* store)
{
    std::lock_guard<std::mutex> hold(mutex);
    sharedStores.insert(store);
    if (abandoned)
        store->abortWaits();
}

void StationRecord::Core::unwatchShared(SqlRecordStore* store)
{
    std::lock_guard<std::mutex> hold(mutex);
    sharedStores.erase(store);
}

bool StationRecord::Core::isAbandoned() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return abandoned;
}

std::unique_ptr<IRecordStore> StationRecord::fixtureStore()
{
    return makeJournalRecordStore(m_core);
}

StationRecordState StationRecord::state() const
{
    std::lock_guard<std::mutex> hold(m_core->mutex);
    return m_core->state;
}

void StationRecord::onChange(std::function<void(const StationRecordState&)> callback)
{
    std::lock_guard<std::mutex> hold(m_core->mutex);
    m_core->callback = std::move(callback);
}

const std::string& StationRecord::journalId() const
{
    return m_core->journalId;
}

std::uint64_t StationRecord::blockSize() const
{
    std::lock_guard<std::mutex> hold(m_core->mutex);
    return m_core->blockSizeLocked();
}

bool StationRecord::waitForwarded(int ms) const
{
    std::unique_lock<std::mutex> hold(m_core->mutex);
    return m_core->changed.wait_for(hold, std::chrono::milliseconds(ms),
                                    [&] { return m_core->state.pendingBoards == 0 && !m_core->work; });
}

}  // namespace halyard
