// The run request of `program`, as the dialog would have its controls set:
// the options as parsed, with the baud-rate row, the verify rule, the flash
// clock and the OTA loader file filled in. The same for every port.
#pragma once

#include "cli/options.h"
#include "operation/run_request.h"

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

}  // namespace halyard::cli
