// Byte-link seam between the command layer and a serial line. The real serial
// port, the in-memory link wired to a simulated target and the scripted link
// of the unit tests all implement it.
//
// Received bytes are handed to the sink by deliverReceived(), on the thread
// that calls it (the worker, while it waits for an answer): a wait ends as
// soon as the awaited byte has arrived, without polling in fixed sleeps.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace halyard {

class IByteSink {
public:
    virtual ~IByteSink() = default;
    // Every received byte, in order, exactly once.
    virtual void onBytesReceived(std::span<const std::uint8_t> bytes) = 0;
};

class ILink {
public:
    virtual ~ILink() = default;

    // Opens the port at the rate: 8 data bits, no parity, one stop bit, no
    // flow control, DTR and RTS low. A port already open is closed first.
    virtual bool open(const std::string& portName, std::uint32_t baudRate) = 0;
    // Closes the port; does nothing when none is open. May be called from any
    // thread: called from another thread than the one using the port, it
    // returns at once and the port is closed by its user within one wait slice.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // One write of all the bytes; a failing write is not reported (the missing
    // answer shows it).
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    virtual void setDtr() = 0;
    virtual void clearDtr() = 0;
    // Aborts pending transfers and discards both directions' buffers.
    virtual void purge() = 0;

    virtual void setSink(IByteSink* sink) = 0;
    // Hands everything received so far to the sink, first waiting up to
    // maxWaitMs for at least one byte. Returns early as soon as bytes arrived;
    // on a closed port it just lets the time pass.
    virtual void deliverReceived(std::uint32_t maxWaitMs) = 0;

    // Why the last open failed, in the system's words (empty when unknown).
    virtual std::string errorString() const = 0;
};

}  // namespace halyard
