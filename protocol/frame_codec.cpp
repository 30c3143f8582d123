/*
 * Builds outgoing command frames and decodes the target's bytes one at a time. The decoder
 * publishes two separate results, the last status code and a completed frame, which takeStatus and
 * collect consume. There is one receive buffer, so a completed frame has to be collected before
 * the bytes of the next one are fed.
 */
#include "protocol/frame_codec.h"

#include "protocol/crc16.h"

#include <cstring>

namespace halyard {

CommandFrame encodeCommandFrame(std::uint8_t code, const std::uint8_t* payload, std::size_t length)
{
    CommandFrame frame;
    // Refusal happens before anything is written and leaves size at 0, which is what valid()
    // tests. A payload of 293 bytes fills the 300-byte buffer exactly.
    if (length > kMaxCommandPayload || (length != 0 && payload == nullptr))
        return frame;
    auto& b = frame.bytes;
    b[0] = kFrameStart;
    b[1] = code;
    b[2] = static_cast<std::uint8_t>(length);
    b[3] = static_cast<std::uint8_t>(length >> 8);
    b[4] = static_cast<std::uint8_t>(length >> 16);
    if (length != 0)
        std::memcpy(&b[5], payload, length);
    // The start byte is left out of the CRC; the 4 extra bytes are the code and the three length
    // bytes.
    const std::uint16_t crc = crc16(&b[1], length + 4);
    b[5 + length] = static_cast<std::uint8_t>(crc);
    b[6 + length] = static_cast<std::uint8_t>(crc >> 8);
    frame.size = length + kFrameOverhead;
    return frame;
}

void ResponseDecoder::store(std::uint8_t byte)
{
    // A frame that declares more than the buffer holds is still counted to its
    // end so that the decoder stays in step, but nothing is stored past the
    // buffer and the frame is reported as failing its check.
    if (m_index < m_buffer.size())
        m_buffer[m_index] = byte;
    else
        m_overflowed = true;
    ++m_index;
}

void ResponseDecoder::feed(std::uint8_t byte)
{
    switch (m_state.load(std::memory_order_relaxed)) {
    case Idle:
        // Status bytes count only between frames; inside a frame the same values are data. A new
        // status replaces one not yet taken and also withdraws a completed frame that nobody has
        // collected.
        if (byte >= 0x01 && byte <= 0x04) {
            m_frameComplete.store(false, std::memory_order_release);
            m_statusCode.store(byte, std::memory_order_release);
        } else if (byte == kFrameStart) {
            m_index = 0;
            m_overflowed = false;
            m_state.store(Command, std::memory_order_relaxed);
        }
        break;
    case Command:
        store(byte);
        m_state.store(LengthLow, std::memory_order_relaxed);
        break;
    case LengthLow:
        m_count = byte;
        store(byte);
        m_state.store(LengthMiddle, std::memory_order_relaxed);
        break;
    case LengthMiddle:
        m_count |= static_cast<std::uint32_t>(byte) << 8;
        store(byte);
        m_state.store(LengthHigh, std::memory_order_relaxed);
        break;
    case LengthHigh:
        m_count |= static_cast<std::uint32_t>(byte) << 16;
        store(byte);
        // Counting the CRC as body means that even an empty payload passes through Body: length 0
        // leaves 2 bytes to read, length 4 leaves 6.
        m_count += 2;  // the two CRC bytes
        m_state.store(Body, std::memory_order_relaxed);
        break;
    case Body:
        store(byte);
        if (--m_count == 0) {
            // Set before the release store below, so that whoever sees the frame complete also
            // sees its overflow result.
            m_lastFrameOverflowed = m_overflowed;
            m_state.store(Idle, std::memory_order_relaxed);
            m_frameComplete.store(true, std::memory_order_release);
        }
        break;
    default:
        m_state.store(Idle, std::memory_order_relaxed);
        break;
    }
}

bool ResponseDecoder::takeStatus(std::uint8_t code)
{
    // A failed exchange overwrites its first argument, hence the local copy. A different pending
    // status stays in place for a later call.
    std::uint8_t expected = code;
    return m_statusCode.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

bool ResponseDecoder::collect(std::size_t expectedLength, std::uint8_t* destination)
{
    m_frameComplete.store(false, std::memory_order_release);
    if (m_lastFrameOverflowed || expectedLength > kMaxResponsePayload)
        return false;
    // The CRC is located from the expected length, not the declared one. For 4 payload bytes it
    // covers indices 0 to 7 and is read from 8 and 9; the largest allowed length, 294, ends at
    // index 299.
    const std::uint16_t crc = crc16(m_buffer.data(), expectedLength + 4);
    const std::uint16_t received = static_cast<std::uint16_t>(
        m_buffer[expectedLength + 4] | (m_buffer[expectedLength + 5] << 8));
    if (crc != received)
        return false;
    if (expectedLength != 0)
        std::memcpy(destination, &m_buffer[4], expectedLength);
    return true;
}

}  // namespace halyard
