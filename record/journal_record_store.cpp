// A fixture's record store on the station's journal (station_record.h):
// every board's row and every change of its values written into the
// journal, committed before the call returns, and handed to the forwarder;
// values taken from the station's leases, the shared record asked only when
// a lease is empty; the reading calls answered by the shared record, with
// what this journal gave and has not forwarded yet.
#include "production/utc_time.h"
#include "record/lease_block.h"
#include "record/sql_record_store.h"
#include "record/station_record_core.h"

#include <map>
#include <utility>

namespace halyard {

namespace {

using Kind = RecordError::Kind;

// Gives a fixture its boards' ids and values from the local journal and from leases held in
// memory. A reservation takes a value from the lease through takeOrLease, appends the entry and
// then notes the value in m_given; spend, used and release go through change(), which finds the
// board there. Questions about the record go through withShared, which connects on first use.
// Leases and conflicts sit in m_core, shared under its mutex, while the other members belong to
// the one store and are used without a lock. open() has to succeed before anything is written.
std::string spaceOf(const std::string& space)
{
    return space.empty() ? std::string(kDefaultIdentitySpace) : space;
}

class JournalRecordStore final : public IRecordStore {
public:
    // m_journal reads the path through m_core, as the parameter has been moved from by then; this
    // relies on m_core being declared first.
    explicit JournalRecordStore(std::shared_ptr<StationRecord::Core> core)
        : m_core(std::move(core)), m_journal(m_core->options.journalPath)
    {
    }
    // The core is told to forget the shared connection before the connection is freed.
    ~JournalRecordStore() override { dropShared(); }

    // Opens the journal alone; the shared record is first connected to in withShared, so a station
    // can open without it.
    bool open() override
    {
        m_error = {};
        m_open = m_journal.open();
        if (!m_open)
            m_error = m_journal.lastError();
        return m_open;
    }

    void close() override
    {
        m_open = false;
        m_journal.close();
        dropShared();
    }

    RecordError lastError() const override { return m_error; }

    std::optional<std::int64_t> startBoard(const BoardRecord& record) override
    {
        if (!writable())
            return std::nullopt;
        // A start has no board id yet: the 0 is replaced in the append, which takes the entry by
        // reference, and the id read back from it is what the caller gets.
        JournalEntry entry = entryOf(JournalEntry::Kind::Start, 0);
        entry.record = record;
        if (!append(entry))
            return std::nullopt;
        {
            std::lock_guard<std::mutex> hold(m_core->mutex);
            auto& starts = m_core->recentStarts;
            starts.push_back(entry.atMs);
            // Each start adds one time and drops at most one, the oldest.
            if (starts.size() > static_cast<std::size_t>(kLeaseRateBoards))
                starts.erase(starts.begin());
        }
        // The keep calls carry no board id, so they use the board started last.
        m_board = entry.board;
        return entry.board;
    }

    bool finishBoard(std::int64_t id, const BoardRecord& record) override
    {
        if (!writable())
            return false;
        JournalEntry entry = entryOf(JournalEntry::Kind::Finish, id);
        entry.record = record;
        return append(entry);
    }

    // Failures return the reservation as it was made, with the reason in m_error; only an empty
    // pool sets Exhausted. The value counts as reserved once its entry is in the journal, not when
    // it leaves the lease.
    IdentityReservation reserveIdentity(std::int64_t boardId, const IdentityPool& pool) override
    {
        IdentityReservation reservation;
        if (!writable() || !clearOf(spaceOf(pool.space)))
            return reservation;
        if (!pool.valid()) {
            m_error = RecordError{Kind::InvalidPool, recordName(), {}, pool.key(), {}};
            return reservation;
        }
        const std::string key = leaseKeyOf(pool);
        std::optional<LeasedValue> value;
        // Runs inside take() under the core's mutex, before a value is picked, because take()
        // computes the slot from the lease's pool.
        const auto remember = [&](Lease& lease) {
            lease.pool = pool;
            lease.space = spaceOf(pool.space);
        };
        // Nothing returned means that the call failed, an empty vector that the pool has no more
        // to give; takeOrLease treats the two differently.
        const auto fetch = [&]() -> std::optional<std::vector<LeasedValue>> {
            const auto leased = withShared([&](SqlRecordStore& shared) {
                return shared.leaseIdentities(pool, m_core->journalId, blockSize());
            });
            if (!leased)
                return std::nullopt;
            std::vector<LeasedValue> values;
            for (const std::uint64_t number : *leased)
                values.push_back(LeasedValue{false, pool, number, {}, {}, {}, pool.slotOf(number).value_or(-1)});
            return values;
        };
        if (!takeOrLease(key, remember, fetch, value))
            return reservation;
        // takeOrLease succeeded without a value, so the pool is used up: an answer for the caller,
        // not a fault of the connection.
        if (!value) {
            m_error = RecordError{Kind::Exhausted, recordName(), {}, pool.key(), {}};
            reservation.status = IdentityReservation::Status::Exhausted;
            return reservation;
        }
        JournalEntry entry = valueEntry(JournalEntry::Kind::Reserve, boardId, pool, value->number);
        // The journal gets the leased value together with the entry. When that fails the value has
        // already left the lease in memory, and without putBack no fixture would be given it again
        // in this run.
        if (!append(entry, &*value)) {
            putBack(key, *value);
            return reservation;
        }
        // Noted only after the append, so that change() never acts on a reservation the journal
        // does not have.
        m_given[entryKey(entry)] = Given{boardId, false};
        reservation.status = IdentityReservation::Status::Reserved;
        reservation.value = value->number;
        return reservation;
    }

    bool spendIdentity(const IdentityPool& pool, std::uint64_t value) override
    {
        // Board 0 is a placeholder: change() fills in the board that reserved the value.
        return change(JournalEntry::Kind::Spend, valueEntry(JournalEntry::Kind::Spend, 0, pool, value));
    }
    bool markIdentityUsed(const IdentityPool& pool, std::uint64_t value) override
    {
        return change(JournalEntry::Kind::Used, valueEntry(JournalEntry::Kind::Used, 0, pool, value));
    }
    bool releaseIdentity(const IdentityPool& pool, std::uint64_t value) override
    {
        return change(JournalEntry::Kind::Release, valueEntry(JournalEntry::Kind::Release, 0, pool, value));
    }

    ValueReservation reserveListValue(std::int64_t boardId, const ValueList& list) override
    {
        ValueReservation reservation;
        const std::string space = spaceOf(list.space);
        if (!writable() || !clearOf(space))
            return reservation;
        const std::string key = leaseKeyOf(space, list.key);
        // The first list seen for the key is copied and kept, and later calls do not replace it;
        // change() looks up the slot of a released value in this copy.
        const auto remember = [&](Lease& lease) {
            lease.list = true;
            lease.space = space;
            lease.listKey = list.key;
            if (!lease.values)
                lease.values = std::make_shared<const ValueList>(list);
        };
        const auto fetch = [&]() -> std::optional<std::vector<LeasedValue>> {
            const auto leased = withShared([&](SqlRecordStore& shared) {
                return shared.leaseListValues(list, m_core->journalId, blockSize());
            });
            if (!leased)
                return std::nullopt;
            std::vector<LeasedValue> values;
            for (const std::size_t slot : *leased)
                values.push_back(LeasedValue{true, {}, 0, space, list.key, list.values.at(slot),
                                             static_cast<std::int64_t>(slot)});
            return values;
        };
        std::optional<LeasedValue> value;
        if (!takeOrLease(key, remember, fetch, value))
            return reservation;
        if (!value) {
            m_error = RecordError{Kind::Exhausted, recordName(), {}, list.key, {}};
            reservation.status = ValueReservation::Status::Exhausted;
            return reservation;
        }
        // A leased slot beyond this list's values (a shorter list of the
        // same key) is of no use to this board: it stays leased.
        if (value->slot < 0 || static_cast<std::size_t>(value->slot) >= list.values.size() ||
            list.values[static_cast<std::size_t>(value->slot)] != value->value) {
            m_error = RecordError{Kind::IdentityState, recordName(), "of this list", list.key, value->value};
            putBack(key, *value);
            return reservation;
        }
        JournalEntry entry = listEntry(JournalEntry::Kind::Reserve, boardId, list, value->value);
        // listEntry leaves the slot at -1, so a reservation has to set it from the lease.
        entry.slot = value->slot;
        if (!append(entry, &*value)) {
            putBack(key, *value);
            return reservation;
        }
        m_given[entryKey(entry)] = Given{boardId, false};
        reservation.status = ValueReservation::Status::Reserved;
        // The check above has shown that this slot lies within list.values and holds the same
        // text, so the caller can index with it.
        reservation.index = static_cast<std::size_t>(value->slot);
        return reservation;
    }

    bool spendListValue(const ValueList& list, const std::string& value) override
    {
        return change(JournalEntry::Kind::Spend, listEntry(JournalEntry::Kind::Spend, 0, list, value));
    }
    bool markListValueUsed(const ValueList& list, const std::string& value) override
    {
        return change(JournalEntry::Kind::Used, listEntry(JournalEntry::Kind::Used, 0, list, value));
    }
    bool releaseListValue(const ValueList& list, const std::string& value) override
    {
        return change(JournalEntry::Kind::Release, listEntry(JournalEntry::Kind::Release, 0, list, value));
    }

    std::optional<std::uint64_t> listValuesTaken(const ValueList& list) override
    {
        return withShared([&](SqlRecordStore& shared) { return shared.listValuesTaken(list); });
    }
    std::optional<IdentitySpaceState> listSpace(const ValueList& list) override
    {
        return withShared([&](SqlRecordStore& shared) { return shared.listSpace(list); });
    }

    std::optional<bool> identityGiven(const IdentityPool& pool, std::uint64_t value) override
    {
        return given(false, spaceOf(pool.space), pool.valueText(value),
                     [&](SqlRecordStore& shared) { return shared.identityGiven(pool, value); });
    }
    std::optional<bool> listValueGiven(const ValueList& list, const std::string& value) override
    {
        return given(true, spaceOf(list.space), value,
                     [&](SqlRecordStore& shared) { return shared.listValueGiven(list, value); });
    }
    bool keepIdentity(const IdentityPool& pool, std::uint64_t value) override
    {
        // Three outcomes: nothing when the question could not be answered, with m_error already
        // set, then false for a value not given, then true.
        const std::optional<bool> was = identityGiven(pool, value);
        if (!was)
            return false;
        if (!*was) {
            m_error = RecordError{Kind::IdentityState, recordName(), "given", pool.key(), pool.valueText(value)};
            return false;
        }
        JournalEntry entry = valueEntry(JournalEntry::Kind::Keep, m_board, pool, value);
        // An answer from the journal alone passes no conflict check, so the space is checked here
        // before the entry is written.
        return writable() && clearOf(entry.valueSpace()) && append(entry);
    }
    bool keepListValue(const ValueList& list, const std::string& value) override
    {
        const std::optional<bool> was = listValueGiven(list, value);
        if (!was)
            return false;
        if (!*was) {
            m_error = RecordError{Kind::IdentityState, recordName(), "given", list.key, value};
            return false;
        }
        JournalEntry entry = listEntry(JournalEntry::Kind::Keep, m_board, list, value);
        return writable() && clearOf(entry.valueSpace()) && append(entry);
    }

    std::optional<std::uint64_t> identitiesTaken(const IdentityPool& pool) override
    {
        return withShared([&](SqlRecordStore& shared) { return shared.identitiesTaken(pool); });
    }
    std::optional<IdentitySpaceState> identitySpace(const IdentityPool& pool) override
    {
        return withShared([&](SqlRecordStore& shared) { return shared.identitySpace(pool); });
    }
    std::optional<std::vector<IdentityDuplicate>> duplicateIdentities() override
    {
        return withShared([&](SqlRecordStore& shared) { return shared.duplicateIdentities(); });
    }
    std::optional<std::vector<BoardRecord>> records() override
    {
        return withShared([&](SqlRecordStore& shared) { return shared.records(); });
    }

private:
    // The board a reserved value was given to, and whether it is spent.
    struct Given {
        std::int64_t board = 0;
        // Set once a Spend entry is written; from then on a release does nothing.
        bool spent = false;
    };

    std::string recordName() const { return m_core->options.record.displayText(); }

    bool writable()
    {
        if (m_open)
            return true;
        m_error = RecordError{Kind::NotOpen, recordName(), "write"};
        return false;
    }

    // A space in conflict stops every fixture that uses it.
    bool clearOf(const std::string& space)
    {
        // The space stays in m_spaces, so a conflict in it also stops this store's later calls for
        // other spaces and its questions to the shared record.
        m_spaces.insert(space);
        return clearOfAll();
    }
    bool clearOfAll()
    {
        std::lock_guard<std::mutex> hold(m_core->mutex);
        for (const std::string& space : m_spaces)
            if (const auto found = m_core->conflicts.find(space); found != m_core->conflicts.end()) {
                // The conflict's own error becomes this store's last error, so the caller learns
                // what the conflict is.
                m_error = found->second;
                return false;
            }
        return true;
    }

    std::uint64_t blockSize() const
    {
        // Takes the mutex itself, which is not recursive, so it must not be called with the mutex
        // held; take() holds it and calls blockSizeLocked directly.
        std::lock_guard<std::mutex> hold(m_core->mutex);
        return m_core->blockSizeLocked();
    }

    JournalEntry entryOf(JournalEntry::Kind kind, std::int64_t board) const
    {
        JournalEntry entry;
        entry.kind = kind;
        entry.board = board;
        entry.atMs = utcNowMs();
        return entry;
    }
    JournalEntry valueEntry(JournalEntry::Kind kind, std::int64_t board, const IdentityPool& pool,
                            std::uint64_t value) const
    {
        JournalEntry entry = entryOf(kind, board);
        entry.pool = pool;
        entry.number = value;
        // -1 stands for a value that has no slot in the pool.
        entry.slot = pool.slotOf(value).value_or(-1);
        return entry;
    }
    JournalEntry listEntry(JournalEntry::Kind kind, std::int64_t board, const ValueList& list,
                           const std::string& value) const
    {
        JournalEntry entry = entryOf(kind, board);
        entry.list = true;
        entry.space = spaceOf(list.space);
        entry.listKey = list.key;
        entry.value = value;
        return entry;
    }
    static std::string entryKey(const JournalEntry& entry)
    {
        // The value \"A7\" of a list in space \"S\" gives \"list\", \"S\" and \"A7\" joined by
        // newlines. The first part keeps a list value apart from an identity with the same text,
        // and valueSpace() makes an empty space and the default one the same key.
        return std::string(entry.list ? "list\n" : "identity\n") + entry.valueSpace() + "\n" + entry.valueText();
    }

    bool append(JournalEntry& entry, const LeasedValue* lease = nullptr)
    {
        if (!m_journal.append(entry, lease)) {
            m_error = m_journal.lastError();
            return false;
        }
        // Reached only when the entry is written, so a failed append wakes nobody.
        m_core->notify();
        return true;
    }

    // Spend, used, release: of a value this store reserved for its board.
    bool change(JournalEntry::Kind kind, JournalEntry entry)
    {
        if (!writable() || !clearOf(entry.valueSpace()))
            return false;
        const std::string key = entryKey(entry);
        const auto found = m_given.find(key);
        const std::string pool = entry.list ? entry.listKey : entry.pool.key();
        if (found == m_given.end()) {
            if (kind == JournalEntry::Kind::Release)
                return true;  // not reserved here: nothing to give back
            m_error = RecordError{Kind::IdentityState, recordName(), "reserved", pool, entry.valueText()};
            return false;
        }
        // The callers passed board 0; the entry has to name the board that reserved the value.
        entry.board = found->second.board;
        if (kind == JournalEntry::Kind::Release) {
            if (found->second.spent)
                return true;  // a spent value stays as it is
            // Back to the lease first: it is the next value given.
            LeasedValue value{entry.list, entry.pool, entry.number, entry.space, entry.listKey, entry.value, entry.slot};
            // The caller names a list value by its text only, so its slot is looked up in the
            // lease's copy: with A, B, C, releasing B gives slot 1. The lock ends with this block,
            // as putBack below takes the same mutex.
            if (entry.list) {
                std::lock_guard<std::mutex> hold(m_core->mutex);
                const auto lease = m_core->leases.find(leaseKeyOf(entry.space, entry.listKey));
                if (lease != m_core->leases.end() && lease->second.values) {
                    const auto& values = lease->second.values->values;
                    for (std::size_t i = 0; i < values.size(); ++i)
                        if (values[i] == entry.value)
                            value.slot = static_cast<std::int64_t>(i);
                }
            }
            entry.slot = value.slot;
            // The journal comes before the lease: if the append fails, the value stays in m_given
            // and the release can be tried again, and no other fixture can have taken it
            // meanwhile.
            if (!append(entry, &value))
                return false;
            putBack(leaseKeyOf(value), value);
            m_given.erase(found);
            return true;
        }
        if (!append(entry))
            return false;
        // Marked after the append, so that a spend that was not written still leaves the value
        // releasable.
        if (kind == JournalEntry::Kind::Spend)
            found->second.spent = true;
        // A used value is finished here: a later release finds nothing and returns true, a later
        // spend or used fails as not reserved.
        if (kind == JournalEntry::Kind::Used)
            m_given.erase(found);
        return true;
    }

    // Picks and removes a value in one hold of the mutex, so two fixtures cannot get the same one.
    // An empty result means only that the lease is empty now, not that the pool is.
    std::optional<LeasedValue> take(const std::string& key, const std::function<void(Lease&)>& remember)
    {
        std::lock_guard<std::mutex> hold(m_core->mutex);
        // The first use of a key makes an empty lease here.
        Lease& lease = m_core->leases[key];
        lease.known = true;
        if (remember)
            remember(lease);
        std::optional<LeasedValue> value;
        if (lease.list && !lease.bySlot.empty()) {
            const auto first = lease.bySlot.begin();
            value = LeasedValue{true, {}, 0, lease.space, lease.listKey, first->second, first->first};
            lease.bySlot.erase(first);
        } else if (!lease.list && !lease.numbers.empty()) {
            const std::uint64_t number = *lease.numbers.begin();
            value = LeasedValue{false, lease.pool, number, {}, {}, {}, lease.pool.slotOf(number).value_or(-1)};
            lease.numbers.erase(lease.numbers.begin());
        }
        // Below half a block: the forwarder takes the next one ahead.
        if (lease.size() < m_core->blockSizeLocked() / 2)
            m_core->work = true;
        return value;
    }

    // The lease's lowest value; when it is empty, a block taken first (by
    // `fetch` on the shared record; or, when another fixture or the
    // forwarder is taking one, that one waited for). `value` stays empty
    // when the pool has nothing left; false on failure.
    bool takeOrLease(const std::string& key, const std::function<void(Lease&)>& remember,
                     const std::function<std::optional<std::vector<LeasedValue>>()>& fetch,
                     std::optional<LeasedValue>& value)
    {
        value = take(key, remember);
        // A fetched block goes into the shared lease, where other fixtures may empty it before
        // this one takes a value; the loop then starts over.
        while (!value) {
            bool mine = false;
            {
                // A unique_lock, because the wait has to let go of the mutex while another fixture
                // fetches.
                std::unique_lock<std::mutex> hold(m_core->mutex);
                Lease& lease = m_core->leases[key];
                if (lease.leasing) {
                    m_core->changed.wait(hold, [&] { return !lease.leasing; });
                } else if (lease.size() == 0) {
                    lease.leasing = true;
                    mine = true;
                }
            }
            if (!mine) {
                // No remember function is passed, since the first take() has already described the
                // lease.
                value = take(key, {});
                continue;  // another's block (or, when it brought none, a block of this fixture's own)
            }
            // Called without the mutex: it waits for the shared record while other fixtures go on
            // with their leases, and blockSize() inside it locks the mutex itself. The leasing
            // flag keeps a second fetch for this key out meanwhile.
            const std::optional<std::vector<LeasedValue>> values = fetch();
            const bool kept = values && addLeased(key, *values);
            {
                // Cleared after a failure as well; otherwise the fixtures waiting for this lease
                // would wait for good.
                std::lock_guard<std::mutex> hold(m_core->mutex);
                m_core->leases[key].leasing = false;
            }
            m_core->changed.notify_all();
            if (!kept)
                return false;
            // Taken before the test for an empty block, so that a value another fixture put back
            // meanwhile is still used.
            value = take(key, {});
            if (values->empty())
                return true;  // nothing left in the pool
        }
        return true;
    }

    void putBack(const std::string& key, const LeasedValue& value)
    {
        // Changes only the lease in memory. In a release the journal has been written before;
        // after a failed reservation there is no entry to undo.
        std::lock_guard<std::mutex> hold(m_core->mutex);
        Lease& lease = m_core->leases[key];
        if (value.list)
            lease.bySlot.emplace(value.slot, value.value);
        else
            lease.numbers.insert(value.number);
    }

    bool addLeased(const std::string& key, const std::vector<LeasedValue>& values)
    {
        // The journal learns of the block before any fixture can take from it, so no reservation
        // is written for a value the journal does not know as leased.
        if (!m_journal.addLeased(values)) {
            m_error = m_journal.lastError();
            return false;
        }
        std::lock_guard<std::mutex> hold(m_core->mutex);
        Lease& lease = m_core->leases[key];
        for (const LeasedValue& value : values) {
            if (value.list)
                lease.bySlot.emplace(value.slot, value.value);
            else
                lease.numbers.insert(value.number);
        }
        return true;
    }

    // A call on the shared record through this fixture's own connection,
    // made (again) when needed: a connection that failed is made anew on
    // the next call. Its failure is this store's.
    template <typename Call>
    auto withShared(Call call) -> decltype(call(std::declval<SqlRecordStore&>()))
    {
        // The return type is that of the call, an optional, so the empty braces here and below
        // mean no answer, with the reason in m_error.
        if (!clearOfAll())
            return {};
        if (m_core->isAbandoned()) {
            // The operator ended the station's waits: nothing more is asked.
            m_error = RecordError{Kind::Unavailable, m_core->options.record.displayText(),
                                  "the wait for its answer was ended"};
            return {};
        }
        if (!m_shared) {
            m_shared = std::make_unique<SqlRecordStore>(m_core->options.record);
            // Announced to the core before open(), so the core knows the connection while open()
            // is still running.
            m_core->watchShared(m_shared.get());
            if (!m_shared->open()) {
                m_error = m_shared->lastError();
                dropShared();
                return {};
            }
        }
        auto result = call(*m_shared);
        // Tests whether there is an answer, not what it says: an optional holding false or 0 is a
        // good answer and keeps the connection.
        if (!result) {
            // The error is copied first, because dropShared frees the store that holds it.
            m_error = m_shared->lastError();
            // Exhausted is an answer from a working connection, so that connection is kept.
            if (m_error.kind != Kind::Exhausted)
                dropShared();
        }
        return result;
    }

    void dropShared()
    {
        if (!m_shared)
            return;
        // Closed, then withdrawn from the core, then freed: the core must not be left with a
        // pointer to a store that is gone.
        m_shared->close();
        m_core->unwatchShared(m_shared.get());
        m_shared.reset();
    }

    // Given in the space: by this journal and not forwarded yet (its latest
    // entry of the value says so), else as the shared record has it.
    template <typename Ask>
    std::optional<bool> given(bool list, const std::string& space, const std::string& valueText, Ask ask)
    {
        // Two layers: the outer one is empty when the journal could not be read, the inner one
        // when no entry of this value is pending.
        const auto latest = m_journal.latestPendingOf(list, space, valueText);
        if (!latest) {
            m_error = m_journal.lastError();
            return std::nullopt;
        }
        // A pending Reserve or Keep answers true and a pending Release false, whatever the shared
        // record still says, as it has not received that entry.
        if (*latest)
            return **latest != JournalEntry::Kind::Release;
        return withShared(ask);
    }

    std::shared_ptr<StationRecord::Core> m_core;
    StationJournal m_journal;
    std::unique_ptr<SqlRecordStore> m_shared;
    // The values reserved through this store, by entryKey; an entry leaves with Used or with the
    // release of an unspent value.
    std::map<std::string, Given> m_given;
    std::set<std::string> m_spaces;
    // Stays 0 until startBoard succeeds, so a keep before that names no board.
    std::int64_t m_board = 0;
    bool m_open = false;
    RecordError m_error;
};

}  // namespace

// Each call makes a store with its own journal object and connection on the same core; it comes
// back unopened, and the shared pointer keeps the core alive as long as the store.
std::unique_ptr<IRecordStore> makeJournalRecordStore(std::shared_ptr<StationRecord::Core> core)
{
    return std::make_unique<JournalRecordStore>(std::move(core));
}

}  // namespace halyard
