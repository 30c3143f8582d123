// A link wrapper that writes down a run as the floor host will play it
// (bench/transcript.h): every open with its rate, every DTR pulse, every
// write and the bytes answered before the next one.
#pragma once

#include "bench/transcript.h"
#include "protocol/link.h"

namespace halyard::bench {

class RecordingLink final : public ILink, private IByteSink {
public:
    explicit RecordingLink(ILink& inner) : m_inner(inner) { m_inner.setSink(this); }

    bool open(const std::string& portName, std::uint32_t baudRate) override
    {
        m_steps.push_back({TranscriptStep::Open, baudRate, {}, 0});
        return m_inner.open(portName, baudRate);
    }
    void close() override { m_inner.close(); }
    bool isOpen() const override { return m_inner.isOpen(); }
    void write(std::span<const std::uint8_t> bytes) override
    {
        m_steps.push_back({TranscriptStep::Write, 0, {bytes.begin(), bytes.end()}, 0});
        m_inner.write(bytes);
    }
    // A pulse is set, purge, clear: one step for the lot.
    void setDtr() override
    {
        m_steps.push_back({TranscriptStep::DtrPulse, 0, {}, 0});
        m_inner.setDtr();
    }
    void clearDtr() override { m_inner.clearDtr(); }
    void purge() override { m_inner.purge(); }
    void setSink(IByteSink* sink) override { m_sink = sink; }
    void deliverReceived(std::uint32_t maxWaitMs) override { m_inner.deliverReceived(maxWaitMs); }
    std::string errorString() const override { return m_inner.errorString(); }

    const std::vector<TranscriptStep>& steps() const { return m_steps; }

private:
    void onBytesReceived(std::span<const std::uint8_t> bytes) override
    {
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it)
            if (it->kind == TranscriptStep::Write) {
                it->back += static_cast<std::uint32_t>(bytes.size());
                break;
            }
        if (m_sink)
            m_sink->onBytesReceived(bytes);
    }

    ILink& m_inner;
    IByteSink* m_sink = nullptr;
    std::vector<TranscriptStep> m_steps;
};

}  // namespace halyard::bench
