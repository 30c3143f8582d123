// The run request of `program`, as the dialog would have its controls set:
// the options as parsed, with the baud-rate row, the verify rule, the flash
// clock and the OTA loader file filled in. The same for every port. And
// what a recorded run or a station says before its first board.
#pragma once

#include "cli/options.h"
#include "cli/outcome.h"
#include "cli/output_writer.h"
#include "operation/run_request.h"
#include "production/provenance.h"
#include "station/station_setup.h"

#include <string>

namespace halyard::cli {

// programDir: the folder of the running executable, where OTA.bin is looked
// for (then in the installed data folder) when --ota-loader is not given. The options have passed parsing; the
// port is each runner's own.
RunRequest makeRunRequest(const CliOptions& options, const std::string& programDir);

// The folder of the running executable.
std::string programDirectory();

// The station's name in the record: --station, else the host name.
std::string stationNameOf(const CliOptions& options);

// Where the boards of this run come from, for their record: --lot,
// --operator (default: the login name), this program's version and the
// host's name. No job: the job's fields stay empty.
RunProvenance provenanceOf(const CliOptions& options);

// The record in use and each identity space's counts, as lines ("record:
// ...", "identity space ...") and with --json as events:
//   {"event":"record","record":"/home/u/.local/share/halyard/record.sqlite","kind":"sqlite"}
//   {"event":"identities","space":"identity","pool":"nvds:0x10:6:0x...-0x...","first":"0x...",
//    "last":"0x...","given":12,"givenInRange":12,"left":88,"highest":"0x..."}
void showStationFacts(OutputWriter& writer, const StationFacts& facts, bool json);

// The exit status of a station or recorded run that cannot start: 4 when
// every value of its identity range has been given (the pool ran out before
// the first board, as it can at any board), 2 for any other check.
int exitStatusOf(const StationProblem& problem);

}  // namespace halyard::cli
