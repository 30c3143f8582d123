// What a simulated KX40x target is: its identity, memories, line behaviour,
// scripted faults and (for a later wire model) its timing. Defaults describe
// a typical chip with a GigaDevice flash on a 16 MHz crystal.
#pragma once

#include "protocol/baud_table.h"
#include "sim/fault_plan.h"

#include <cstdint>

namespace halyard::sim {

inline constexpr std::uint32_t kSectorSize = 0x1000;  // flash erase unit, 4 KiB
inline constexpr std::uint32_t kMaxProgramBytes = 256;  // per ProgramData / ReadData
inline constexpr std::uint32_t kMaxEraseSectors = 15;   // per EraseSectors
// Bytes at rates more than this far apart are garbled on the line.
inline constexpr double kRateTolerance = 0.03;
// A chip id that takes erase addresses as sent; every other one expects
// bytes 0 and 2 of the address exchanged.
inline constexpr std::uint32_t kChipIdPlainEraseAddress = 0x2C01;

// Timing of the target. The busy times delay the status answer of the
// operation; with pacing the program's event loop spends 10 bit times per
// byte on the line in both directions (without it bytes travel instantly).
struct WireModel {
    bool pacing = false;
    std::uint32_t wireRate = 0;         // rate for pacing; 0 = the host's line rate
    std::uint32_t pageProgramMs = 0;    // per ProgramData to flash
    std::uint32_t sectorEraseMs = 0;    // per erased sector
    std::uint32_t verifyMs = 0;         // per Verify
    // How long before an answer is due the event loop stops sleeping and
    // spins: a sleeping process wakes 50-150 us late on a busy or virtual
    // machine, which would count as line time lost on every answer. 0 sleeps
    // until the answer is due (never early, a little late): far cheaper when
    // many simulators share the machine's cores.
    std::uint32_t spinUs = 200;
};

struct SimConfig {
    std::uint32_t version = 0x00010203;
    std::uint32_t chipId = 0x2C00;
    std::uint32_t flashId = 0x001540C8;  // GigaDevice
    Crystal crystal = Crystal::Mhz16;
    std::uint32_t flashSize = 512 * 1024;  // a multiple of kSectorSize
    std::uint32_t sramSize = 128 * 1024;
    // Judge received bytes and sent answers by the host's line rate when it
    // is known: a mismatch of more than kRateTolerance loses them.
    bool strictRate = true;
    // Stand-ins for the operator pressing reset: the host configuring the
    // handshake rate while the target is not there (or runs its application),
    // and a sync byte arriving while the application runs.
    bool autoReset = true;
    // Model a production fixture: boards are removed and inserted one after
    // another, and a board whose application has been started keeps running
    // it (no sync byte, DTR pulse or new handshake brings its bootloader
    // back; only a reset or a new board does).
    bool fixture = false;
    // Keep the event log in memory (a long-running simulator streams its
    // events to a listener instead).
    bool keepLog = true;
    FaultPlan faults;
    WireModel wire;
};

}  // namespace halyard::sim
