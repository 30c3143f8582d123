// What the simulated target saw and did, one event at a time: frames with
// their outcome, sync bytes, garbled bytes, resets, rate changes, the host's
// line changes. Tests read the events from memory; the simulator program
// writes them as JSON Lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halyard::sim {

enum class SimEventKind {
    Frame,           // a complete frame (any outcome)
    Sync,            // sync bytes; in memory consecutive equal ones are counted together
    Garbled,         // bytes lost because host and target rates differ
    AnswerLost,      // an answer lost for the same reason, or cut off by a reset
    Reset,           // power-on reset of the target
    RateChange,      // the target UART changed its rate
    AppStarted,      // RunApp or Reboot: the bootloader has left
    HostConfigured,  // the host set its line (rate known)
    HostPurged,      // the host discarded its buffers
    HostLine,        // simulator program: the host changed its line settings
    HostOpened,      // simulator program: a host opened the port
    HostClosed,      // simulator program: the last host closed the port
    Dump,            // simulator program: the flash was written to a file
    NoBoard,         // bytes lost: no board in the fixture; in memory counted together
    BoardRemoved,    // the board was taken out of the fixture (value: its number)
    BoardInserted,   // a new board was put in (value: its number)
    Unplugged,       // simulator program: the port's adapter was unplugged
    Plugged,         // simulator program: the port's adapter was plugged in again
};

enum class FrameOutcome {
    Answered,    // an answer went out (it may be status 4)
    Unanswered,  // unknown command code
    BadCrc,      // CRC mismatch: no answer
    Oversized,   // declared more payload than the frame buffer holds: no answer
    Ignored,     // the application runs: the bootloader hears nothing
    Dropped,     // carried out, but a fault lost the answer
    Stopped,     // the target is stopped by a fault: nothing done, no answer
};

enum class ResetCause {
    PowerOn,        // the simulator started
    Requested,      // reset() (stdin command, signal, test)
    HostHandshake,  // the host configured the handshake rate while the target was elsewhere
    SyncWhileApp,   // a sync byte arrived while the application ran
};

struct SimEvent {
    SimEventKind kind = SimEventKind::Frame;
    std::uint32_t timeMs = 0;
    std::uint32_t hostRate = 0;  // the host's line rate; 0 when unknown
    std::uint8_t code = 0;
    std::vector<std::uint8_t> bytes;   // a frame as received
    std::vector<std::uint8_t> answer;  // what went out for it, after faults
    std::uint32_t count = 1;           // sync, garbled or no-board bytes
    std::uint32_t value = 0;           // new UART rate (RateChange), board number (Board*)
    FrameOutcome outcome = FrameOutcome::Answered;
    ResetCause cause = ResetCause::PowerOn;
    std::string note;                  // faults applied, why a command failed, a file name
};

const char* eventKindName(SimEventKind kind);
const char* frameOutcomeName(FrameOutcome outcome);
const char* resetCauseName(ResetCause cause);

// One JSON object on one line (no newline), times relative to startMs.
std::string toJsonLine(const SimEvent& event, std::uint32_t startMs);
// A short human-readable line for the console.
std::string toText(const SimEvent& event, std::uint32_t startMs);

// "71 36 00 00 00 70 0B"
std::string hexBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace halyard::sim
