// In-memory link between a host-side command layer and a SimTarget.
#include "sim/sim_link.h"

#include <algorithm>
#include <chrono>

namespace halyard::sim {
namespace {

// Plays the serial port between a host and the simulated target. write() hands bytes to the target
// at once and queues its answers by due time; deliverReceived() lets time pass until one is due
// and passes the bytes to the sink. open() and purge() drop answers that have already arrived, but
// keep those still under way. One mutex guards all the state and is released before the sink is
// called. Each port action is also recorded, for later inspection.
bool due(std::uint32_t dueMs, std::uint32_t now)
{
    // The signed difference survives a clock wrap: due 0xFFFFFFFE and now 5 give 7, so it is due.
    // Times must lie less than 2^31 ms apart.
    return static_cast<std::int32_t>(now - dueMs) >= 0;
}

}  // namespace

// Waiting moves the manual clock forward, so no real time is spent. The clock and target are held
// by reference and must outlive the link.
SimLink::SimLink(SimTarget& target, ManualClock& clock)
    : SimLink(target, clock, [&clock](std::uint32_t ms) { clock.advance(ms); })
{
}

SimLink::SimLink(SimTarget& target, const IClock& clock, Advance advance)
    : m_target(target), m_clock(clock), m_advance(std::move(advance))
{
}

// Call with m_mutex held. The event takes the current m_baud, which is why open() sets the rate
// before recording.
void SimLink::record(EventKind kind, std::vector<std::uint8_t> bytes)
{
    m_events.push_back({kind, m_clock.nowMs(), m_baud, std::move(bytes)});
}

void SimLink::dropArrived(std::uint32_t now)
{
    // The queue is sorted by due time, so the first answer not yet due ends the search.
    while (!m_pending.empty() && due(m_pending.front().dueMs, now))
        m_pending.pop_front();
}

bool SimLink::open(const std::string& portName, std::uint32_t baudRate)
{
    std::unique_lock lock(m_mutex);
    // Reopening an open port records a Close first, and a scripted failure therefore leaves the
    // port closed.
    closeLocked();
    if (m_failOpens > 0) {
        --m_failOpens;
        m_error = m_failReason;
        return false;
    }
    m_open = true;
    m_baud = baudRate;
    m_portName = portName;
    m_error.clear();
    // Answers that arrived while the port was closed are gone.
    dropArrived(m_clock.nowMs());
    record(EventKind::Open);
    m_target.hostConfigured(baudRate);
    return true;
}

void SimLink::closeLocked()
{
    if (!m_open)
        return;
    record(EventKind::Close);
    m_open = false;
    // Wakes a deliverReceived() that is waiting in letTimePass(), so it does not sit out its full
    // time.
    m_wake.notify_all();
}

void SimLink::close()
{
    std::unique_lock lock(m_mutex);
    closeLocked();
}

bool SimLink::isOpen() const
{
    std::unique_lock lock(m_mutex);
    return m_open;
}

void SimLink::write(std::span<const std::uint8_t> bytes)
{
    std::unique_lock lock(m_mutex);
    if (!m_open)
        return;
    record(EventKind::Write, {bytes.begin(), bytes.end()});
    const std::uint32_t now = m_clock.nowMs();
    for (SimChunk& chunk : m_target.receive(bytes, m_baud)) {
        const std::uint32_t dueMs = now + chunk.delayMs;
        // Keep due order; equal times keep their order.
        const auto at = std::find_if(m_pending.begin(), m_pending.end(), [dueMs](const Pending& p) {
            return static_cast<std::int32_t>(p.dueMs - dueMs) > 0;
        });
        m_pending.insert(at, Pending{dueMs, std::move(chunk)});
    }
}

void SimLink::setDtr()
{
    std::unique_lock lock(m_mutex);
    record(EventKind::SetDtr);
    if (m_resetOnDtr)
        m_target.dtrPulse();
}

void SimLink::clearDtr()
{
    std::unique_lock lock(m_mutex);
    record(EventKind::ClearDtr);
}

void SimLink::purge()
{
    std::unique_lock lock(m_mutex);
    record(EventKind::Purge);
    // What has already arrived is discarded; answers still under way come later.
    dropArrived(m_clock.nowMs());
    m_target.hostPurged();
}

void SimLink::setSink(IByteSink* sink)
{
    std::unique_lock lock(m_mutex);
    m_sink = sink;
}

void SimLink::letTimePass(std::unique_lock<std::mutex>& lock, std::uint32_t ms)
{
    if (ms == 0)
        return;
    if (m_advance) {
        // Runs with the mutex held, so the callback must not call back into this link.
        m_advance(ms);
        return;
    }
    const std::uint32_t start = m_clock.nowMs();
    const bool wasOpen = m_open;
    // The wait releases the mutex, so callers must check the port and the queue again afterwards.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return m_open != wasOpen || m_clock.nowMs() - start >= ms;
    });
}

void SimLink::deliverReceived(std::uint32_t maxWaitMs)
{
    std::vector<std::uint8_t> bytes;
    IByteSink* sink = nullptr;
    {
        std::unique_lock lock(m_mutex);
        std::uint32_t now = m_clock.nowMs();
        // At time 100 with a wait of 20, an answer due at 150 is out of reach and the whole 20 ms
        // pass; one due at 110 is delivered after 10.
        if (!m_open || m_pending.empty() || !due(m_pending.front().dueMs, now + maxWaitMs)) {
            letTimePass(lock, maxWaitMs);
            return;
        }
        if (!due(m_pending.front().dueMs, now))
            letTimePass(lock, m_pending.front().dueMs - now);
        if (!m_open)
            return;
        now = m_clock.nowMs();
        while (!m_pending.empty() && due(m_pending.front().dueMs, now)) {
            Pending p = std::move(m_pending.front());
            m_pending.pop_front();
            // Judged at the rate in force now, not the one at the time of the write, so a rate
            // change in between can matter.
            if (m_target.deliverable(p.chunk, m_baud))
                bytes.insert(bytes.end(), p.chunk.bytes.begin(), p.chunk.bytes.end());
        }
        sink = m_sink;
    }
    // Outside the lock: the sink may be slow, and close() must not wait for it.
    if (sink && !bytes.empty())
        sink->onBytesReceived(bytes);
}

std::string SimLink::errorString() const
{
    std::unique_lock lock(m_mutex);
    return m_error;
}

void SimLink::setResetOnDtr(bool on)
{
    std::unique_lock lock(m_mutex);
    m_resetOnDtr = on;
}

void SimLink::failNextOpens(int count, std::string reason)
{
    std::unique_lock lock(m_mutex);
    // Replaces any failures still left over; it does not add to them.
    m_failOpens = count;
    m_failReason = std::move(reason);
}

std::vector<SimLink::Event> SimLink::events() const
{
    std::unique_lock lock(m_mutex);
    return m_events;
}

std::vector<SimLink::Event> SimLink::eventsOf(EventKind kind) const
{
    std::unique_lock lock(m_mutex);
    std::vector<Event> out;
    for (const Event& e : m_events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

std::vector<std::vector<std::uint8_t>> SimLink::writes() const
{
    std::vector<std::vector<std::uint8_t>> out;
    // eventsOf() takes the mutex itself, so it must not be held here. It returns copies, so moving
    // the bytes out leaves the record intact.
    for (Event& e : eventsOf(EventKind::Write))
        out.push_back(std::move(e.bytes));
    return out;
}

std::uint32_t SimLink::baud() const
{
    std::unique_lock lock(m_mutex);
    return m_baud;
}

std::string SimLink::portName() const
{
    std::unique_lock lock(m_mutex);
    return m_portName;
}

std::size_t SimLink::pendingAnswers() const
{
    std::unique_lock lock(m_mutex);
    // Counts queued chunks, not bytes, including those already due but not yet delivered.
    return m_pending.size();
}

}  // namespace halyard::sim
