// A link wrapper for the benchmarks that counts what crossed the line: bytes
// out and back with the rate each travelled at (as wire time, 10 bits per
// byte) and the commands that keep the simulated chip busy, so that the
// ideal time of a run can be computed from the same run. For page frames it
// also times the wait for the answer and the host's turn-around (answer in to
// the next page out), which shows where time beyond the ideal goes.
#pragma once

#include "protocol/link.h"
#include "protocol/isp_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace halyard::bench {

class CountingLink final : public ILink, private IByteSink {
public:
    static constexpr double kBitsPerByte = 10.0;
    static constexpr std::size_t kCodeOffset = 1;     // command frame: 0x71, code, ...
    static constexpr std::size_t kPayloadOffset = 5;  // ... 3 length bytes, payload
    static constexpr std::size_t kFrameOverhead = 7;
    static constexpr std::size_t kPageFrameBytes = 256 + kFrameOverhead;
    using Clock = std::chrono::steady_clock;

    explicit CountingLink(ILink& inner) : m_inner(inner) { m_inner.setSink(this); }

    bool open(const std::string& portName, std::uint32_t baudRate) override
    {
        m_rate = baudRate;
        return m_inner.open(portName, baudRate);
    }
    void close() override { m_inner.close(); }
    bool isOpen() const override { return m_inner.isOpen(); }
    void write(std::span<const std::uint8_t> bytes) override
    {
        const Clock::time_point now = Clock::now();
        if (bytes.size() == kPageFrameBytes && m_awaitingTurn)
            m_turnarounds.push_back(now - m_lastAnswer);
        m_pageOutAt = bytes.size() == kPageFrameBytes ? now : Clock::time_point{};
        m_awaitingTurn = false;
        m_bytesOut += bytes.size();
        addWire(bytes.size());
        if (bytes.size() >= kFrameOverhead) {
            const auto code = static_cast<IspCommand>(bytes[kCodeOffset]);
            if (code == IspCommand::ProgramData)
                ++m_programFrames;
            else if (code == IspCommand::EraseSectors && bytes.size() > kPayloadOffset)
                m_erasedSectors += bytes[kPayloadOffset];
            else if (code == IspCommand::Verify)
                ++m_verifies;
        }
        m_inner.write(bytes);
    }
    void setDtr() override { m_inner.setDtr(); }
    void clearDtr() override { m_inner.clearDtr(); }
    void purge() override { m_inner.purge(); }
    void setSink(IByteSink* sink) override { m_sink = sink; }
    void deliverReceived(std::uint32_t maxWaitMs) override { m_inner.deliverReceived(maxWaitMs); }
    std::string errorString() const override { return m_inner.errorString(); }

    std::uint64_t bytesOut() const { return m_bytesOut; }
    std::uint64_t bytesBack() const { return m_bytesBack; }
    double wireSeconds() const { return m_wireSeconds; }
    std::uint32_t programFrames() const { return m_programFrames; }
    std::uint32_t erasedSectors() const { return m_erasedSectors; }
    std::uint32_t verifies() const { return m_verifies; }
    // Medians over the page frames: write to the first answer byte, and the
    // last answer byte to the next page frame.
    Clock::duration medianAnswerWait() const { return median(m_answerWaits); }
    Clock::duration medianTurnaround() const { return median(m_turnarounds); }

private:
    void onBytesReceived(std::span<const std::uint8_t> bytes) override
    {
        m_lastAnswer = Clock::now();
        if (m_pageOutAt != Clock::time_point{}) {
            m_answerWaits.push_back(m_lastAnswer - m_pageOutAt);
            m_pageOutAt = {};
            m_awaitingTurn = true;
        }
        m_bytesBack += bytes.size();
        addWire(bytes.size());
        if (m_sink)
            m_sink->onBytesReceived(bytes);
    }
    static Clock::duration median(std::vector<Clock::duration> values)
    {
        if (values.empty())
            return {};
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    }
    void addWire(std::size_t count)
    {
        if (m_rate != 0)
            m_wireSeconds += static_cast<double>(count) * kBitsPerByte / m_rate;
    }

    ILink& m_inner;
    IByteSink* m_sink = nullptr;
    std::uint32_t m_rate = 0;
    std::uint64_t m_bytesOut = 0;
    std::uint64_t m_bytesBack = 0;
    double m_wireSeconds = 0;
    std::uint32_t m_programFrames = 0;
    std::uint32_t m_erasedSectors = 0;
    std::uint32_t m_verifies = 0;
    Clock::time_point m_pageOutAt{};  // a page frame waits for its answer
    Clock::time_point m_lastAnswer{};
    bool m_awaitingTurn = false;  // a page was answered; the next page times the host
    std::vector<Clock::duration> m_answerWaits;
    std::vector<Clock::duration> m_turnarounds;
};

}  // namespace halyard::bench
