// A station's record call made again while the record does not answer: a
// failure that may pass (RecordError::transient: a server away, a stalled
// connection, a lock held too long) holds the fixture's board, says so once
// to the fixture's observer and tries again every kRecordRetryMs until the
// record answers or the fixture is cancelled (the operator's interrupt), so
// that a blink of the record server costs time and nothing else. Every
// other failure, and a call without an observer to tell, returns at once.
#pragma once

#include "production/record_store.h"
#include "protocol/clock.h"
#include "protocol/link.h"
#include "station/fixture_observer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace halyard {

inline constexpr std::uint32_t kRecordRetryMs = 1000;

// "waiting for the record: no answer within 6 s": what a fixture held up by
// its record says, the failure's own words after the colon.
std::string recordWaitingText(const RecordError& error);
inline constexpr std::uint32_t kCancelPollMs = 100;  // how soon an interrupt ends the wait

class RecordWait {
public:
    // observer: nothing for a run that is not a station's (the failure
    // returns as it is).
    RecordWait(IRecordStore& store, ILink& link, IClock& clock, const std::atomic<bool>& cancel,
               IFixtureObserver* observer)
        : m_store(store), m_link(link), m_clock(clock), m_cancel(cancel), m_observer(observer)
    {
    }

    // Calls `call` (a store call returning a bool, an optional or a
    // reservation) until it succeeds, fails for good, or the wait is cancelled.
    template <typename Call>
    auto operator()(Call&& call) -> decltype(call())
    {
        auto result = call();
        bool waited = false;
        while (!succeeded(result) && mayWait()) {
            if (!waited)
                m_observer->recordWaiting(m_store.lastError());
            waited = true;
            pause();
            if (m_cancel.load(std::memory_order_acquire))
                break;
            result = call();
        }
        if (waited && succeeded(result))
            m_observer->recordBack();
        return result;
    }

private:
    static bool succeeded(bool ok) { return ok; }
    template <typename T>
    static bool succeeded(const std::optional<T>& value)
    {
        return value.has_value();
    }
    static bool succeeded(const IdentityReservation& r) { return r.status != IdentityReservation::Status::Failed; }
    static bool succeeded(const ValueReservation& r) { return r.status != ValueReservation::Status::Failed; }

    bool mayWait() const
    {
        return m_observer && m_store.lastError().transient() && !m_cancel.load(std::memory_order_acquire);
    }
    // The time between two tries passes on the link (an open port hands
    // over what arrives, a closed one lets the time go by).
    void pause()
    {
        const std::uint32_t start = m_clock.nowMs();
        while (!m_cancel.load(std::memory_order_acquire)) {
            const std::uint32_t waited = m_clock.nowMs() - start;
            if (waited >= kRecordRetryMs)
                break;
            m_link.deliverReceived(std::min<std::uint32_t>(kCancelPollMs, kRecordRetryMs - waited));
        }
    }

    IRecordStore& m_store;
    ILink& m_link;
    IClock& m_clock;
    const std::atomic<bool>& m_cancel;
    IFixtureObserver* m_observer;
};

// A fixture's store whose every board call goes through a RecordWait: what
// a board asks of the record is asked again while the record does not
// answer. open() and close() are the store's own.
class WaitingRecordStore final : public IRecordStore {
public:
    WaitingRecordStore(IRecordStore& store, ILink& link, IClock& clock, const std::atomic<bool>& cancel,
                       IFixtureObserver* observer)
        : m_store(store), m_wait(store, link, clock, cancel, observer)
    {
    }

    bool open() override { return m_store.open(); }
    void close() override { m_store.close(); }
    RecordError lastError() const override { return m_store.lastError(); }

    std::optional<std::int64_t> startBoard(const BoardRecord& record) override
    {
        return m_wait([&] { return m_store.startBoard(record); });
    }
    bool finishBoard(std::int64_t id, const BoardRecord& record) override
    {
        return m_wait([&] { return m_store.finishBoard(id, record); });
    }
    IdentityReservation reserveIdentity(std::int64_t boardId, const IdentityPool& pool) override
    {
        return m_wait([&] { return m_store.reserveIdentity(boardId, pool); });
    }
    bool spendIdentity(const IdentityPool& pool, std::uint64_t value) override
    {
        return m_wait([&] { return m_store.spendIdentity(pool, value); });
    }
    bool markIdentityUsed(const IdentityPool& pool, std::uint64_t value) override
    {
        return m_wait([&] { return m_store.markIdentityUsed(pool, value); });
    }
    bool releaseIdentity(const IdentityPool& pool, std::uint64_t value) override
    {
        return m_wait([&] { return m_store.releaseIdentity(pool, value); });
    }
    ValueReservation reserveListValue(std::int64_t boardId, const ValueList& list) override
    {
        return m_wait([&] { return m_store.reserveListValue(boardId, list); });
    }
    bool spendListValue(const ValueList& list, const std::string& value) override
    {
        return m_wait([&] { return m_store.spendListValue(list, value); });
    }
    bool markListValueUsed(const ValueList& list, const std::string& value) override
    {
        return m_wait([&] { return m_store.markListValueUsed(list, value); });
    }
    bool releaseListValue(const ValueList& list, const std::string& value) override
    {
        return m_wait([&] { return m_store.releaseListValue(list, value); });
    }
    std::optional<std::uint64_t> listValuesTaken(const ValueList& list) override
    {
        return m_wait([&] { return m_store.listValuesTaken(list); });
    }
    std::optional<IdentitySpaceState> listSpace(const ValueList& list) override
    {
        return m_wait([&] { return m_store.listSpace(list); });
    }
    std::optional<bool> identityGiven(const IdentityPool& pool, std::uint64_t value) override
    {
        return m_wait([&] { return m_store.identityGiven(pool, value); });
    }
    std::optional<bool> listValueGiven(const ValueList& list, const std::string& value) override
    {
        return m_wait([&] { return m_store.listValueGiven(list, value); });
    }
    bool keepIdentity(const IdentityPool& pool, std::uint64_t value) override
    {
        return m_wait([&] { return m_store.keepIdentity(pool, value); });
    }
    bool keepListValue(const ValueList& list, const std::string& value) override
    {
        return m_wait([&] { return m_store.keepListValue(list, value); });
    }
    std::optional<std::uint64_t> identitiesTaken(const IdentityPool& pool) override
    {
        return m_wait([&] { return m_store.identitiesTaken(pool); });
    }
    std::optional<IdentitySpaceState> identitySpace(const IdentityPool& pool) override
    {
        return m_wait([&] { return m_store.identitySpace(pool); });
    }
    std::optional<std::vector<IdentityDuplicate>> duplicateIdentities() override
    {
        return m_wait([&] { return m_store.duplicateIdentities(); });
    }
    std::optional<std::vector<BoardRecord>> records() override
    {
        return m_wait([&] { return m_store.records(); });
    }

private:
    IRecordStore& m_store;
    RecordWait m_wait;
};

}  // namespace halyard
