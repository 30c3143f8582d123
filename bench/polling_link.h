// Reference for the benchmarks: a link that hands received bytes over the way
// a design with a reader thread polling the port every 5 ms and a worker
// looking at the decoder every 1 ms does. Wraps a real link; the bytes and
// the time-outs are the same, only the reaction time differs.
#pragma once

#include "protocol/link.h"

#include <chrono>
#include <thread>

namespace halyard::bench {

class PollingLink final : public ILink {
public:
    static constexpr auto kReaderPoll = std::chrono::milliseconds(5);
    static constexpr auto kWorkerPoll = std::chrono::milliseconds(1);

    explicit PollingLink(ILink& inner) : m_inner(inner) {}

    bool open(const std::string& portName, std::uint32_t baudRate) override { return m_inner.open(portName, baudRate); }
    void close() override { m_inner.close(); }
    bool isOpen() const override { return m_inner.isOpen(); }
    void write(std::span<const std::uint8_t> bytes) override { m_inner.write(bytes); }
    void setDtr() override { m_inner.setDtr(); }
    void clearDtr() override { m_inner.clearDtr(); }
    void purge() override { m_inner.purge(); }
    void setSink(IByteSink* sink) override { m_inner.setSink(sink); }
    std::string errorString() const override { return m_inner.errorString(); }

    void deliverReceived(std::uint32_t maxWaitMs) override
    {
        if (maxWaitMs == 0) {
            m_inner.deliverReceived(0);
            return;
        }
        // The worker's 1 ms pause; the reader's poll every 5 ms.
        std::this_thread::sleep_for(kWorkerPoll);
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastReaderPoll >= kReaderPoll) {
            m_inner.deliverReceived(0);
            m_lastReaderPoll = now;
        }
    }

private:
    ILink& m_inner;
    std::chrono::steady_clock::time_point m_lastReaderPoll{};
};

}  // namespace halyard::bench
