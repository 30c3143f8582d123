// "Copy as command line": the halyard-cli command that runs what the window
// would run with its controls as they stand, written for a POSIX shell.
// Standard library only, so that the CLI's own parser can check the round
// trip in tests.
#pragma once

#include "operation/run_request.h"
#include "production/identity_pool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

// One word for a POSIX shell: bare when it holds only [A-Za-z0-9_@%+=:,./-],
// otherwise in single quotes with each ' written as '\''; the empty word as ''.
std::string shellQuote(const std::string& word);

// The arguments after halyard-cli, starting with "program", that give a run
// request equal to `request` in everything a run reads:
//   - the port, crystal, baud row (as the row's host rate), location, flash
//     clock and OTA loader path (always given);
//   - each file with its download box: --app/--nvds/--data only when ticked
//     (the path of an unticked file is not read by a run and is left out);
//   - --app-address and --data-address as typed;
//   - --no-verify when verify is off but the CLI would turn it on; --lock,
//     --ota, --fast-boot when ticked.
// What the CLI cannot take is passed on as it stands, and the CLI then
// refuses the command with a usage error rather than run something else: an
// empty port, a flash clock that is not a decimal number, verify on with no
// file ticked or with the application in SRAM (the window never holds that:
// its option rules untick Verify there), and NVDS, data, lock or OTA with the
// application in SRAM (the window unticks those too). A baud row outside the
// table is left out (the CLI's default rate). An application address text
// the CLI would refuse (blanks, more than eight digits, trailing characters)
// is given as the address the run reads from it, "0x" and eight digits.
std::vector<std::string> programArguments(const RunRequest& request);

// A station of several fixtures: what `halyard-cli station` takes beyond the
// programming options.
struct StationCommand {
    std::vector<std::string> ports;      // one --port per fixture, in order
    std::string record;                  // --record when not empty
    std::string station;                 // --station when not empty
    std::optional<IdentityPool> identity;  // --identity and --identity-range
    std::optional<std::uint32_t> boards;   // --boards
    // --job in place of the run's options and the identity, which the job fixes.
    std::string jobPath;
    std::string lot;           // --lot when not empty
    std::string operatorName;  // --operator when not empty
};

// "station" with every option of programArguments (the fixtures' ports in
// place of the request's port), then --record, --station, --boards and
// --identity [NAME=]AREA:0xOFFSET:WIDTH --identity-range 0xFIRST-0xLAST;
// with a job, --job JOB in place of the run's options and the identity, and
// --lot and --operator
// (NAME= for a space other than the default one).
std::vector<std::string> stationArguments(const RunRequest& request, const StationCommand& station);

// The program and its arguments, each quoted for the shell, joined by blanks.
std::string commandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace halyard
