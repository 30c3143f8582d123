// A link for unit tests, driven by a FakeClock. It records what the host
// writes (with the time and the line rate), DTR and purge events, and hands
// the host the bytes that a responder schedules at chosen times. Waiting for
// bytes advances the fake clock to the next scheduled delivery or by the whole
// wait, so nothing sleeps.
#pragma once

#include "protocol/link.h"
#include "tests/support/fake_clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace halyard::test {

class ScriptedLink : public ILink {
public:
    enum class EventKind { Open, Close, Write, SetDtr, ClearDtr, Purge };
    struct Event {
        EventKind kind;
        std::uint32_t timeMs;
        std::uint32_t baud = 0;            // rate the port was open at
        std::vector<std::uint8_t> bytes;   // Write only
    };
    // Called for every write; may schedule answers with reply().
    using Responder = std::function<void(ScriptedLink& link, const std::vector<std::uint8_t>& written)>;

    explicit ScriptedLink(FakeClock& clock) : m_clock(clock) {}

    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // Bytes reach the host delayMs after now.
    void reply(std::vector<std::uint8_t> bytes, std::uint32_t delayMs = 0);
    void failNextOpens(int count, std::string reason = "No such file or directory")
    {
        m_failOpens = count;
        m_failReason = std::move(reason);
    }

    // ILink
    bool open(const std::string& portName, std::uint32_t baudRate) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    void write(std::span<const std::uint8_t> bytes) override;
    void setDtr() override { record(EventKind::SetDtr); }
    void clearDtr() override { record(EventKind::ClearDtr); }
    void purge() override;
    void setSink(IByteSink* sink) override { m_sink = sink; }
    void deliverReceived(std::uint32_t maxWaitMs) override;
    std::string errorString() const override { return m_error; }

    const std::vector<Event>& events() const { return m_events; }
    std::vector<Event> eventsOf(EventKind kind) const;
    std::vector<std::vector<std::uint8_t>> writes() const;
    std::uint32_t baud() const { return m_baud; }
    const std::string& portName() const { return m_portName; }
    std::size_t pendingDeliveries() const { return m_pending.size(); }

private:
    struct Pending {
        std::uint32_t dueMs;
        std::vector<std::uint8_t> bytes;
    };
    void record(EventKind kind, std::vector<std::uint8_t> bytes = {});

    FakeClock& m_clock;
    Responder m_responder;
    IByteSink* m_sink = nullptr;
    bool m_open = false;
    std::uint32_t m_baud = 0;
    std::string m_portName;
    std::string m_error;
    int m_failOpens = 0;
    std::string m_failReason;
    std::deque<Pending> m_pending;  // ordered by due time
    std::vector<Event> m_events;
};

}  // namespace halyard::test
