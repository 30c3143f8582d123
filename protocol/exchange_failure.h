// What an exchange with the bootloader that failed saw, as a value: the
// command, the target address it was for, the attempts made and what came
// (or did not come) instead of the awaited answer. The command layer keeps
// the last one; the programming run puts it into its report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

enum class IspCommand : std::uint8_t;  // isp_commands.h

// What the last exchange of a failed step saw.
enum class LastSeen {
    Nothing,      // no answer at all within the time-out
    WrongStatus,  // a status code, but not the one awaited
    BadFrame,     // a response frame with a bad CRC or of the wrong length
    PortClosed,   // the port was closed (the adapter unplugged, or cancelled), or did not open
    Refused,      // the host refused before sending (a flash clock out of range)
    Differs,      // the bytes read back differ from those written
    FileFailed,   // a file the step needed could not be read
    Unusable,     // an answer the host cannot use (a flash id of 0 or all ones)
};

// The exchange at which a step failed. For a check that failed on the host
// (LastSeen Refused, Differs, FileFailed) command may still name the step's
// command and attempts may be 0.
struct ExchangeFailure {
    std::optional<IspCommand> command;
    std::optional<std::uint32_t> address;  // the target address the exchange was for
    int attempts = 0;                      // attempts made
    LastSeen seen = LastSeen::Nothing;
    std::uint8_t awaitedStatus = 0;               // 1 accepted, 3 completed; 0 a response frame
    std::optional<std::uint8_t> statusSeen;       // WrongStatus: the status that came instead
    std::optional<std::uint32_t> offset;          // Differs: the first differing byte's offset
    // Differs, when the read-back knows them: the first few bytes of the
    // first differing run (at `address`), as written and as read back.
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> found;
    // Refused, FileFailed, Unusable: what was refused or could not be used,
    // in words; PortClosed: the system's reason when the port did not open.
    std::string note;

    bool operator==(const ExchangeFailure&) const = default;
};

}  // namespace halyard
