// Scripted misbehaviour of the simulated target: which answers it loses,
// delays, doubles, corrupts or pads with noise, and when it goes mute. Tests
// and benchmarks describe faults as data (or as `--fault` text on the command
// line) so that every host retry and time-out path can be reached on demand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard::sim {

enum class FaultKind {
    Drop,    // the answer is lost (the command is still carried out)
    Delay,   // the answer leaves `value` ms later
    Dup,     // the answer is sent twice
    BadCrc,  // the response frame's CRC is corrupted (status answers unchanged)
    Noise,   // `value` noise bytes go out before the answer
    Split,   // the answer goes out in chunks of `value` bytes, `value2` ms apart
    Stop,    // from this frame on the target answers and does nothing until a reset
    Flip,    // bit 0 of payload byte `value` of a ProgramData is flipped as it is stored (the answer is unchanged)
};

// One fault and the frames it hits. Frames are counted from 1 since the
// simulator started (resets do not restart the count); with `code` set only
// frames of that command code are counted.
struct FaultRule {
    FaultKind kind = FaultKind::Drop;
    std::uint32_t value = 0;
    std::uint32_t value2 = 0;
    std::optional<std::uint8_t> code;
    std::uint32_t first = 1;  // index of the first frame hit (1-based)
    std::uint32_t count = 1;  // frames hit from `first` on; 0 = every one from then on

    // Whether the frame with this index (within the rule's count) is hit.
    bool hits(std::uint32_t index) const
    {
        return index >= first && (count == 0 || index - first < count);
    }
};

struct FaultPlan {
    bool silentToSync = false;         // sync bytes never get an answer
    std::uint32_t answerAfterSyncs = 0;  // the first N sync bytes after a reset go unanswered
    std::vector<FaultRule> rules;
};

// Parses KIND@WHERE[xCOUNT|+] with KIND one of drop, delay=MS, dup, badcrc,
// noise=N, split=BYTES:MS, stop, flip=BYTE and WHERE either a frame number (5) or a
// command code and the number of the frame with that code (0x45#3).
// On failure returns nullopt and, if given, sets *error.
std::optional<FaultRule> parseFaultRule(std::string_view text, std::string* error = nullptr);

// The rule in the syntax above (round-trips through parseFaultRule).
std::string describeFaultRule(const FaultRule& rule);

const char* faultKindName(FaultKind kind);

}  // namespace halyard::sim
