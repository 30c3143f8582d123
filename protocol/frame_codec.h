// The bootloader's byte formats: command frames (host to target) and the
// receive state machine that turns the target's bytes into a last status code
// and a complete response frame.
//
// Frame layout, both directions: 0x71, code, 24-bit little-endian payload
// length L, L payload bytes, CRC-16 over code+length+payload (low byte first).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace halyard {

inline constexpr std::uint8_t kFrameStart = 0x71;
inline constexpr std::size_t kFrameBufferSize = 300;
inline constexpr std::size_t kFrameOverhead = 7;  // start, code, 3 length, 2 CRC
inline constexpr std::size_t kMaxCommandPayload = kFrameBufferSize - kFrameOverhead;  // 293
// The receive buffer holds the frame without its start byte.
inline constexpr std::size_t kMaxResponsePayload = kFrameBufferSize - 6;  // 294

// Status codes the target sends outside any frame.
inline constexpr std::uint8_t kStatusAccepted = 1;
inline constexpr std::uint8_t kStatusCompleted = 3;

// One encoded command frame in a fixed buffer: building a frame never allocates.
struct CommandFrame {
    std::array<std::uint8_t, kFrameBufferSize> bytes{};
    std::size_t size = 0;  // 0 when the encoder refused the payload

    bool valid() const { return size != 0; }
    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// Builds the L+7 bytes of one command frame. A payload longer than 293 bytes
// does not fit the frame buffer and is refused: the result is then !valid().
CommandFrame encodeCommandFrame(std::uint8_t code, const std::uint8_t* payload, std::size_t length);

inline CommandFrame encodeCommandFrame(std::uint8_t code, std::span<const std::uint8_t> payload = {})
{
    return encodeCommandFrame(code, payload.data(), payload.size());
}

// Receive state machine. feed() is called with every received byte in order;
// the waiting side polls statusCode/frameComplete. The published fields are
// atomic so that feeding and polling may run on different threads: the buffer
// is fully written before frameComplete is set (release) and read only after
// it has been seen set (acquire).
class ResponseDecoder {
public:
    enum State : std::uint8_t { Idle = 0, Command, LengthLow, LengthMiddle, LengthHigh, Body };

    void feed(std::uint8_t byte);
    void feed(std::span<const std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes)
            feed(b);
    }

    // Back to idle; a partly received frame is forgotten.
    void reset() { m_state.store(Idle, std::memory_order_relaxed); }

    // If the pending status equals code, consumes it and returns true.
    bool takeStatus(std::uint8_t code);

    // After frameComplete was seen: clears it, checks the CRC over the span
    // that a payload of expectedLength implies and copies the payload out.
    bool collect(std::size_t expectedLength, std::uint8_t* destination);

    std::uint8_t statusCode() const { return m_statusCode.load(std::memory_order_acquire); }
    void setStatusCode(std::uint8_t code) { m_statusCode.store(code, std::memory_order_release); }
    bool frameComplete() const { return m_frameComplete.load(std::memory_order_acquire); }
    void clearFrameComplete() { m_frameComplete.store(false, std::memory_order_release); }
    State state() const { return static_cast<State>(m_state.load(std::memory_order_relaxed)); }

private:
    void store(std::uint8_t byte);

    std::atomic<std::uint8_t> m_state{Idle};
    std::uint32_t m_count = 0;
    std::uint32_t m_index = 0;
    bool m_overflowed = false;  // the frame declared more than the buffer holds
    std::array<std::uint8_t, kFrameBufferSize> m_buffer{};
    std::atomic<std::uint8_t> m_statusCode{0};
    std::atomic<bool> m_frameComplete{false};
    bool m_lastFrameOverflowed = false;
};

}  // namespace halyard
