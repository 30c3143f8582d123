// The exchange of commands with the ROM bootloader: one frame out with an
// optional acceptance wait and retries, waits for a status code, reading a
// response frame of known length, and the connection handshake (sync bytes,
// DTR pulses, baud switch).
//
// Every wait is measured on the injected clock and ends as soon as the
// awaited byte has been decoded; received bytes are decoded on the calling
// (worker) thread while it waits.
#pragma once

#include "protocol/attempts.h"
#include "protocol/link.h"
#include "protocol/baud_table.h"
#include "protocol/clock.h"
#include "protocol/exchange_failure.h"
#include "protocol/frame_codec.h"
#include "protocol/observer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace halyard {

// Time-outs of the exchanges, in milliseconds.
inline constexpr std::uint32_t kAcceptanceWindowMs = 100;
inline constexpr std::uint32_t kCompletionTimeoutMs = 250;
inline constexpr std::uint32_t kEraseTimeoutMs = 2000;
inline constexpr std::uint32_t kPageProgramTimeoutMs = 2500;
inline constexpr std::uint32_t kVerifyTimeoutMs = 500;
inline constexpr std::uint32_t kPageReadTimeoutMs = 500;
inline constexpr std::uint32_t kHandshakeLimitMs = 20000;
inline constexpr std::uint32_t kSyncIntervalMs = 10;
inline constexpr std::uint32_t kDtrStepMs = 10;
inline constexpr int kSyncBytesPerDtrPulse = 21;
inline constexpr std::uint32_t kQuietBeforeNextBoardMs = 250;

inline constexpr std::uint8_t kSyncByte = 0x33;
inline constexpr std::uint8_t kCmdSetBaudRate = 0x34;

// What the connection needs of the operator's choices.
struct ConnectionSettings {
    std::string portName;
    Crystal crystal = Crystal::Mhz16;
    std::uint32_t hostBaud = 115200;                 // working rate of the host
    std::array<std::uint8_t, 4> baudPayload{0x2C, 0x08, 0x00, 0x00};  // divisor sent with 0x34

    // Working rate and payload from a row of the baud-rate table.
    static ConnectionSettings fromTable(std::string port, Crystal crystal, std::size_t row);
};

// How the handshake waits for the bootloader. A run resets the target
// through DTR and gives up after 20 s; a station waiting for the next board
// does neither: a DTR pulse would reset a board it has just programmed back
// into its bootloader, and the next board may come at any time.
//
// After a board that failed, the station also waits for the fixture to go
// quiet (sync bytes that nothing answers, for kQuietBeforeNextBoardMs on end)
// before it takes an answer as the next board: that board may still be in
// its bootloader, or back in it after a reset of its own, and must be taken
// out, not programmed again under a new number.
struct HandshakeMode {
    bool dtrPulses = true;
    bool timeLimit = true;
    bool quietFirst = false;
};
inline constexpr HandshakeMode kWaitForBoard{false, false, false};
inline constexpr HandshakeMode kWaitForNextBoard{false, false, true};

class CommandChannel final : private IByteSink {
public:
    CommandChannel(ILink& link, IClock& clock, IObserver& observer, const std::atomic<bool>& cancelRequested);
    ~CommandChannel() override;

    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    void setSettings(const ConnectionSettings& settings) { m_settings = settings; }
    const ConnectionSettings& settings() const { return m_settings; }

    // One frame, sent up to 3 times until status 1 arrives within 100 ms of
    // each when awaitAccepted is set; once and without waiting otherwise.
    bool sendCommand(std::uint8_t code, const std::uint8_t* payload, std::size_t length, bool awaitAccepted);
    // True when status `code` arrives within timeoutMs (a pending one counts).
    bool waitStatus(std::uint8_t code, std::uint32_t timeoutMs);
    // True when a response frame with `length` payload bytes and a good CRC
    // arrives within timeoutMs; the payload is copied to destination.
    bool readResponse(std::uint8_t* destination, std::size_t length, std::uint32_t timeoutMs);
    // The handshake: sync until the bootloader answers, then the baud switch.
    // Without a time limit it also ends, silently, when the port closes (an
    // adapter unplugged), so that the caller can open it again.
    bool connect(HandshakeMode mode = {});

    // What the last of the calls above that failed saw: the command code of
    // the frame it sent (the last frame written, for a wait), the attempts
    // it made itself, the status awaited and what came instead. Kept until
    // the next failure; the command layer adds what it knows besides (the
    // target address, the attempts of a streamed exchange).
    const ExchangeFailure& lastFailure() const { return m_lastFailure; }

    // Opens the port at baudRate, closing it first; shows "Open COM Port
    // Failed!" (with the system's reason) when that fails.
    bool openAndStart(std::uint32_t baudRate);
    void close();

    ResponseDecoder& decoder() { return m_decoder; }
    ILink& link() { return m_link; }
    IClock& clock() { return m_clock; }
    IObserver& observer() { return m_observer; }
    bool cancelRequested() const { return m_cancel.load(std::memory_order_acquire); }

    // Decodes whatever has already been received, without waiting.
    void drainReceived() { m_link.deliverReceived(0); }

private:
    void onBytesReceived(std::span<const std::uint8_t> bytes) override { m_decoder.feed(bytes); }

    // Waits for done() to hold, for a little more than timeoutMs: the last
    // look comes once more than timeoutMs have passed, so that a byte that
    // arrives right at the limit still counts.
    template <typename Done>
    bool waitUntil(std::uint32_t timeoutMs, Done done);
    // Lets ms pass while decoding received bytes; ends early once stop() holds.
    template <typename Stop>
    void pause(std::uint32_t ms, Stop stop);
    void pause(std::uint32_t ms);
    void dtrPulse();
    // Records a failed wait for `awaited` (0: a response frame) after the
    // frame with m_lastCode, over `attempts`; returns false.
    bool failed(LastSeen seen, std::uint8_t awaited, int attempts);
    // What a wait for status `awaited` that ended without it saw.
    LastSeen seenInsteadOf(std::uint8_t awaited) const;

    ILink& m_link;
    IClock& m_clock;
    IObserver& m_observer;
    const std::atomic<bool>& m_cancel;
    ConnectionSettings m_settings;
    ResponseDecoder m_decoder;
    std::uint8_t m_lastCode = 0;  // of the last frame written
    ExchangeFailure m_lastFailure;
};

}  // namespace halyard
