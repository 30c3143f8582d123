// What a programming run tells about itself, as values: the ids it read, the
// durations it measured and, when it did not succeed, why: the step where it
// ended (a cause code from one table) and what the last exchange saw. Front
// ends and the station take their facts from here; the texts the run shows
// the operator are a separate matter (run_messages.h).
#pragma once

#include "protocol/exchange_failure.h"
#include "protocol/isp_commands.h"
#include "protocol/observer.h"
#include "operation/run_proof.h"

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
    Rework,        // the board already holds a value its field's policy refuses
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
    {FailureCause::Rework, "rework", "the board already holds a value that its field refuses to give again"},
    {FailureCause::Cancelled, "cancelled", "cancelled by the operator or the station"},
};

// The cause's code; "" for None.
const char* failureCauseCode(FailureCause cause);
// None for ""; nothing for a code not in the table.
std::optional<FailureCause> failureCauseFromCode(std::string_view code);

struct RunFailure {
    FailureCause cause = FailureCause::None;
    // The last exchange of the step that failed, or the host's own check.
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

    // The first message the run showed the operator once connected, other
    // than its closing one: a failed identification read, the flash clock
    // refused, an OTA loader or NVDS file that could not be used, ... As it
    // was shown; nothing when the run showed none.
    std::optional<Message> firstMessage;

    // How each image the run wrote was proven, and the read-back's time
    // (run_proof.h); all None for an image not written or not reached.
    RunProofs proofs;

    bool succeeded() const { return outcome == RunOutcome::Succeeded; }
};

// The failure in one line for the operator and the record:
// "no status 3 for ProgramData at 0x00001500 after 3 attempts".
std::string failureDetail(const RunFailure& failure);

// The text a failed run showed the operator first: its first message where
// it showed one ("Reading chip id is failed!"), else "Operation Failed!";
// without line breaks at its end.
std::string failureHeadline(const RunReport& report);
// A failed run in one line for the record: the headline, ": " and the detail,
// "Operation Failed!: no status 3 for ProgramData at 0x00001500 after 3 attempts".
// Empty for a run without a failure.
std::string failureSummary(const RunReport& report);

}  // namespace halyard
