// An in-memory byte link wired to a SimTarget, for fast in-process tests of
// everything above the serial port: what the host writes goes straight into
// the target model, and the target's answers come back when they are due.
//
// Time: with a ManualClock (or any clock plus a function that advances it)
// waiting for bytes moves that clock to the next answer or by the whole wait,
// so nothing sleeps. Given a real clock and no advance function, the link
// waits in real time instead.
//
// Every call is serialised by one lock, so close() may come from another
// thread (a Cancel) and takes effect at once. The target is only touched
// under that lock; do not use it directly while another thread uses the link.
#pragma once

#include "protocol/link.h"
#include "protocol/clock.h"
#include "sim/manual_clock.h"
#include "sim/sim_target.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace halyard::sim {

class SimLink final : public ILink {
public:
    using Advance = std::function<void(std::uint32_t ms)>;

    enum class EventKind { Open, Close, Write, SetDtr, ClearDtr, Purge };
    struct Event {
        EventKind kind;
        std::uint32_t timeMs;
        std::uint32_t baud = 0;           // the rate the port was open at
        std::vector<std::uint8_t> bytes;  // Write only
    };

    SimLink(SimTarget& target, ManualClock& clock);
    SimLink(SimTarget& target, const IClock& clock, Advance advance);

    // ILink. open() tells the target the host's line rate (hostConfigured).
    bool open(const std::string& portName, std::uint32_t baudRate) override;
    void close() override;
    bool isOpen() const override;
    void write(std::span<const std::uint8_t> bytes) override;
    void setDtr() override;
    void clearDtr() override;
    void purge() override;
    void setSink(IByteSink* sink) override;
    void deliverReceived(std::uint32_t maxWaitMs) override;
    std::string errorString() const override;

    // A raised DTR resets the target (a board wired for auto-reset; in a
    // fixture a started application keeps running). Off by default, like the
    // pty simulator, where DTR cannot be seen.
    void setResetOnDtr(bool on);
    // The next `count` opens fail with `reason`.
    void failNextOpens(int count, std::string reason = "No such file or directory");

    std::vector<Event> events() const;
    std::vector<Event> eventsOf(EventKind kind) const;
    std::vector<std::vector<std::uint8_t>> writes() const;
    std::uint32_t baud() const;
    std::string portName() const;
    std::size_t pendingAnswers() const;

private:
    struct Pending {
        std::uint32_t dueMs;
        SimChunk chunk;
    };

    void record(EventKind kind, std::vector<std::uint8_t> bytes = {});
    void closeLocked();
    // Lets ms pass: advances the clock, or waits in real time (woken by close).
    void letTimePass(std::unique_lock<std::mutex>& lock, std::uint32_t ms);
    // Drops answers that arrived while nobody could take them.
    void dropArrived(std::uint32_t now);

    SimTarget& m_target;
    const IClock& m_clock;
    Advance m_advance;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    IByteSink* m_sink = nullptr;
    bool m_open = false;
    bool m_resetOnDtr = false;
    std::uint32_t m_baud = 0;
    std::string m_portName;
    std::string m_error;
    int m_failOpens = 0;
    std::string m_failReason;
    std::deque<Pending> m_pending;  // in due order
    std::vector<Event> m_events;
    std::vector<std::uint8_t> m_delivery;
};

}  // namespace halyard::sim
