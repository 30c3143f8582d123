// The simulated KX40x ROM bootloader: fed the bytes the host sends, it
// carries out the commands on its memory model and says what it answers and
// when. Answers are data (chunks with a delay), never sleeps, so the same
// model serves an in-memory link in unit tests and the pty simulator program.
//
// Single-threaded: one owner feeds it and carries its answers.
#pragma once

#include "protocol/clock.h"
#include "sim/sim_commands.h"
#include "sim/sim_config.h"
#include "sim/sim_event.h"
#include "sim/sim_memory.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace halyard::sim {

// Bytes the target sends, delayMs after the receive() call that produced
// them. Chunks of one call come in sending order with non-decreasing delays.
struct SimChunk {
    std::uint32_t delayMs = 0;
    std::vector<std::uint8_t> bytes;
    double uartRate = 0;     // the target UART's rate when sending them
    std::uint32_t epoch = 0;  // reset generation; a reset cuts off what was pending
};

// The registers that the set-up commands fill; a reset clears them.
struct SimRegisters {
    std::uint32_t address = 0;        // current address (SetAddress, advanced by program/read)
    std::uint32_t lastSetAddress = 0;  // the value of the last SetAddress, as sent
    MemoryKind memory = MemoryKind::Flash;
    std::uint32_t imageLength = 0;
    std::uint16_t imageCrc = 0;
    std::uint32_t imageAddress = 0;
    std::uint32_t ramAddress = 0;
    std::uint32_t resetAddress = 0;
    std::uint32_t randomWord = 0;
    std::uint32_t flashClock = 0;
    std::uint32_t fastBoot = 0;
    std::array<std::uint8_t, 8> flashCommands{};
    bool flashCommandsSet = false;
    bool protectedFlash = false;
};

class SimTarget {
public:
    using Listener = std::function<void(const SimEvent&)>;

    // The clock stamps the log and orders the answers; give it the same clock
    // as the link that carries them.
    explicit SimTarget(SimConfig config = {}, const IClock& clock = SteadyClock::instance());

    // Bytes from the host at its line rate (0: the last rate known from
    // hostConfigured() or an earlier call, if any). Returns what to send back.
    std::vector<SimChunk> receive(std::span<const std::uint8_t> bytes, std::uint32_t hostRate = 0);
    // The host opened its port or changed its line settings.
    void hostConfigured(std::uint32_t hostRate);
    // The host discarded its buffers (logged; the target is not affected).
    void hostPurged();
    // Power-on reset: bootloader, handshake rate, registers cleared, flash kept.
    void reset(ResetCause cause = ResetCause::Requested);
    // The host pulsed DTR on a board wired for auto-reset: a reset, except
    // that a started application in a fixture keeps running.
    void dtrPulse();

    // The board in the fixture. The first board is there from the start as
    // board 1. Without a board every byte is lost and nothing answers.
    bool boardPresent() const { return m_boardPresent; }
    std::uint32_t boardNumber() const { return m_boardNumber; }
    // Takes the board out: what it was about to send is cut off.
    void removeBoard();
    // Puts a new blank board in (the previous one, if any, is gone): the next
    // board number, a fresh chip in its bootloader at the handshake rate with
    // its flash erased and then holding flashImage from offset 0. False,
    // changing nothing, when the image does not fit the flash. Fault counts
    // run on across boards: they script the session, not the chip.
    bool insertBoard(std::span<const std::uint8_t> flashImage = {});

    // Whether a chunk reaches a host whose line now runs at hostRate (0 =
    // unknown): not when a reset came in between, nor when the rates differ
    // (with strictRate). A lost chunk is logged.
    bool deliverable(const SimChunk& chunk, std::uint32_t hostRate);

    bool inBootloader() const { return m_inBootloader; }
    double uartRate() const { return m_uartRate; }
    std::uint32_t hostRate() const { return m_hostRate; }
    std::uint32_t epoch() const { return m_epoch; }
    std::uint32_t framesReceived() const { return m_frameIndex; }  // good frames since start
    bool stopped() const { return m_stopped; }
    const SimRegisters& registers() const { return m_regs; }
    const SimConfig& config() const { return m_config; }
    void setFaultPlan(FaultPlan plan);

    SimMemory& memory() { return m_memory; }
    std::span<const std::uint8_t> flash() const { return m_memory.flash(); }
    std::span<const std::uint8_t> sram() const { return m_memory.sram(); }
    // The whole flash into a file, atomically; false with a reason.
    bool dumpFlash(const std::string& path, std::string& error) const
    {
        return writeFileAtomically(path, m_memory.flash(), error);
    }

    // In-memory log (with keepLog); consecutive equal sync events are counted together.
    const std::vector<SimEvent>& log() const { return m_log; }
    void clearLog() { m_log.clear(); }
    // Called with every event as it happens (sync bytes one by one).
    void setListener(Listener listener) { m_listener = std::move(listener); }
    // Lets the owner put its own events (host open/close, dumps) in the same log.
    void record(SimEvent event);

    static bool ratesMatch(double a, double b);

private:
    enum class RxState : std::uint8_t { Idle, Code, LengthLow, LengthMiddle, LengthHigh, Body };
    struct Answer {
        std::vector<std::uint8_t> bytes;
        std::uint32_t busyMs = 0;  // time the operation takes before answering
        double uartRate = 0;
    };

    void onSync(std::vector<SimChunk>& out);
    void onFrame(std::vector<SimChunk>& out);
    Answer execute(std::uint8_t code, std::span<const std::uint8_t> payload, std::string& note);
    Answer status(std::uint8_t code, std::uint32_t busyMs = 0) const;
    Answer response(std::uint8_t code, std::span<const std::uint8_t> payload) const;
    void schedule(Answer answer, std::uint32_t extraDelayMs, std::uint32_t splitBytes, std::uint32_t splitGapMs,
                  std::vector<SimChunk>& out);
    void leaveBootloader();
    void garbled(std::uint32_t count);
    std::uint32_t eraseAddress() const;

    SimConfig m_config;
    const IClock& m_clock;
    SimMemory m_memory;
    SimRegisters m_regs;
    bool m_inBootloader = true;
    bool m_stopped = false;
    bool m_boardPresent = true;
    std::uint32_t m_boardNumber = 1;
    double m_uartRate = 0;
    std::uint32_t m_hostRate = 0;
    std::uint32_t m_epoch = 0;
    std::uint32_t m_syncsSinceReset = 0;
    // The UART's backlog: the last scheduled answer leaves m_txBacklogMs after
    // m_txSetAtMs (kept as a span, so that long idle times cannot wrap it).
    std::uint32_t m_txSetAtMs = 0;
    std::uint32_t m_txBacklogMs = 0;
    // Effects that follow the answer of the frame being handled.
    double m_pendingRate = 0;
    bool m_pendingLeave = false;

    // Receive state: the frame without its start byte, counted to its end
    // even when it does not fit.
    RxState m_rx = RxState::Idle;
    std::uint32_t m_remaining = 0;
    std::uint32_t m_declaredLength = 0;
    std::vector<std::uint8_t> m_frame;

    std::uint32_t m_frameIndex = 0;
    std::array<std::uint32_t, 256> m_codeIndex{};

    std::vector<SimEvent> m_log;
    Listener m_listener;
};

}  // namespace halyard::sim
