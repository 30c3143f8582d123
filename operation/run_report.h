// What a programming run tells about itself, as values: the ids it read, the
// durations it measured and, when it did not succeed, why: the step where it
// ended (a cause code from one table) and what the last exchange saw. Front
// ends and the station take their facts from here; the texts the run shows
// the operator are a separate matter (run_messages.h).
#pragma once

#include "protocol/isp_commands.h"
#include "protocol/observer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyard {

// The step at which a board's run ended. The CLI's --help, the README and
// the record's `cause` column all use the codes of kFailureCauses; a later
// step that needs a code of its own adds a row there.
enum class FailureCause {
    None,          // the board passed
    NoConnection,  // the handshake or the baud switch
    Identify,      // version, chip id or flash id
    FlashSetup,    // flash clock, flash commands, image length, CRC, addresses, random word, fast boot
    Erase,
    Program,       // the application's pages
    Verify,        // the target's verify of the application
    Protect,
    Ota,
    Data,
    Nvds,          // the NVDS erase or its pages
    NvdsReadback,
    Reboot,        // Reboot or RunApp at the end
    Identity,      // the identity pool
    Record,        // the production record
    Cancelled,     // the operator (or the station) cancelled
};

struct FailureCauseInfo {
    FailureCause cause;
    const char* code;     // as the record, the CLI and the JSON events carry it
    const char* meaning;  // one line for --help and the README
};

inline constexpr FailureCauseInfo kFailureCauses[] = {
    {FailureCause::NoConnection, "no-connection", "the handshake or the baud switch"},
    {FailureCause::Identify, "identify", "reading the version, chip id or flash id"},
    {FailureCause::FlashSetup, "flash-setup",
     "flash clock, flash commands, image length, CRC, addresses, random word, fast boot"},
    {FailureCause::Erase, "erase", "erasing the application's sectors"},
    {FailureCause::Program, "program", "the application's pages"},
    {FailureCause::Verify, "verify", "the target's verify of the application"},
    {FailureCause::Protect, "protect", "protecting the flash"},
    {FailureCause::Ota, "ota", "the OTA header, marker or loader"},
    {FailureCause::Data, "data", "the data image"},
    {FailureCause::Nvds, "nvds", "the NVDS erase or pages"},
    {FailureCause::NvdsReadback, "nvds-readback", "reading the NVDS back"},
    {FailureCause::Reboot, "reboot", "Reboot or RunApp at the end"},
    {FailureCause::Identity, "identity", "the identity pool"},
    {FailureCause::Record, "record", "the production record"},
    {FailureCause::Cancelled, "cancelled", "cancelled by the operator or the station"},
};

// The cause's code; "" for None.
const char* failureCauseCode(FailureCause cause);
// None for "" and for a code not in the table.
std::optional<FailureCause> failureCauseFromCode(std::string_view code);

// What the last exchange of a failed step saw.
enum class LastSeen {
    Nothing,      // no answer at all within the time-out
    WrongStatus,  // a status code, but not the one awaited
    BadFrame,     // a response frame with a bad CRC or of the wrong length
    PortClosed,   // the port was closed (the adapter unplugged, or cancelled)
    Refused,      // the host refused before sending (a flash clock out of range)
    Differs,      // the bytes read back differ from those written
    FileFailed,   // a file the step needed could not be read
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
    std::string note;                             // FileFailed, Refused: the file or value concerned

    bool operator==(const ExchangeFailure&) const = default;
};

struct RunFailure {
    FailureCause cause = FailureCause::None;
    ExchangeFailure exchange;
    // The flash was programmed and verified before the step that failed
    // (a lost answer to the final Reboot).
    bool flashVerified = false;

    bool operator==(const RunFailure&) const = default;
};

struct RunReport {
    RunOutcome outcome = RunOutcome::NotConnected;

    std::optional<std::uint32_t> bootloaderVersion;
    std::optional<std::uint32_t> chipId;
    std::optional<std::uint32_t> flashId;

    std::optional<std::uint32_t> eraseMs;
    std::optional<std::uint32_t> programMs;
    std::optional<std::uint32_t> verifyMs;
    std::optional<std::uint32_t> nvdsProgramMs;
    std::optional<std::uint32_t> nvdsReadMs;
    std::optional<std::uint32_t> elapsedMs;  // the pass, when it succeeded

    // Set whenever outcome is not Succeeded.
    std::optional<RunFailure> failure;

    bool succeeded() const { return outcome == RunOutcome::Succeeded; }
};

// The failure in one line for the operator and the record:
// "no status 3 for ProgramData at 0x00001500 after 3 attempts".
std::string failureDetail(const RunFailure& failure);

}  // namespace halyard
