/*
 * Plays the far end of a line against a fake clock. A write is logged and passed to the responder,
 * which may queue answers through reply(); deliverReceived() then moves the clock to the earliest
 * due answer and hands the sink what has fallen due. The queue stays sorted by due time, so
 * delivery need only look at its front. Times are compared by signed difference, which still works
 * when the 32-bit millisecond count wraps.
 */
#include "tests/support/scripted_link.h"

#include <algorithm>

namespace halyard::test {

void ScriptedLink::record(EventKind kind, std::vector<std::uint8_t> bytes)
{
    m_events.push_back({kind, m_clock.nowMs(), m_baud, std::move(bytes)});
}

void ScriptedLink::reply(std::vector<std::uint8_t> bytes, std::uint32_t delayMs)
{
    const std::uint32_t due = m_clock.nowMs() + delayMs;
    // Keep deliveries ordered by time; equal times keep their order.
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [&](const Pending& p) { return static_cast<std::int32_t>(p.dueMs - due) > 0; });
    m_pending.insert(it, Pending{due, std::move(bytes)});
}

bool ScriptedLink::open(const std::string& portName, std::uint32_t baudRate)
{
    // Reopening logs a Close first, and a failed attempt then leaves the link closed.
    if (m_open)
        close();
    if (m_failOpens > 0) {
        --m_failOpens;
        m_error = m_failReason;
        return false;
    }
    m_open = true;
    m_baud = baudRate;
    m_portName = portName;
    m_error.clear();
    m_pending.clear();
    record(EventKind::Open);
    return true;
}

void ScriptedLink::close()
{
    if (!m_open)
        return;
    record(EventKind::Close);
    m_open = false;
    m_pending.clear();
}

void ScriptedLink::write(std::span<const std::uint8_t> bytes)
{
    if (!m_open)
        return;
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    // Recorded before the responder runs, so whatever events the responder causes follow the write
    // in the log.
    record(EventKind::Write, copy);
    if (m_responder)
        m_responder(*this, copy);
}

void ScriptedLink::purge()
{
    record(EventKind::Purge);
    // Whatever has already arrived is discarded; later answers still come.
    const std::uint32_t now = m_clock.nowMs();
    // An answer due at this very millisecond counts as arrived, so one queued with no delay is
    // dropped too.
    std::erase_if(m_pending, [&](const Pending& p) { return static_cast<std::int32_t>(now - p.dueMs) >= 0; });
}

void ScriptedLink::deliverReceived(std::uint32_t maxWaitMs)
{
    const std::uint32_t now = m_clock.nowMs();
    if (!m_open) {
        m_clock.advance(maxWaitMs);
        return;
    }
    // The end of the wait is included: at 1000 with a wait of 50, an answer due at 1050 is
    // delivered and one due at 1051 is not.
    if (m_pending.empty() || static_cast<std::int32_t>(m_pending.front().dueMs - (now + maxWaitMs)) > 0) {
        m_clock.advance(maxWaitMs);
        return;
    }
    if (static_cast<std::int32_t>(m_pending.front().dueMs - now) > 0)
        m_clock.set(m_pending.front().dueMs);
    const std::uint32_t t = m_clock.nowMs();
    while (!m_pending.empty() && static_cast<std::int32_t>(t - m_pending.front().dueMs) >= 0) {
        // Taken off the queue before the sink is called, because the sink may write and so make
        // the responder insert into this same queue.
        Pending p = std::move(m_pending.front());
        m_pending.pop_front();
        if (m_sink)
            m_sink->onBytesReceived(p.bytes);
    }
}

std::vector<ScriptedLink::Event> ScriptedLink::eventsOf(EventKind kind) const
{
    std::vector<Event> out;
    for (const Event& e : m_events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

std::vector<std::vector<std::uint8_t>> ScriptedLink::writes() const
{
    std::vector<std::vector<std::uint8_t>> out;
    for (const Event& e : m_events)
        if (e.kind == EventKind::Write)
            out.push_back(e.bytes);
    return out;
}

}  // namespace halyard::test
