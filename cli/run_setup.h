// What one `program` run is given, built from the command line as the dialog
// would have its controls set: the Start request, the baud-rate row, the
// flash clock text and the OTA loader file. The same for every port.
#pragma once

#include "cli/options.h"
#include "protocol/baud_table.h"
#include "protocol/target_facts.h"
#include "images/start_checks.h"

#include <cstddef>
#include <string>

namespace halyard::cli {

struct RunSetup {
    StartRequest request;
    Crystal crystal = Crystal::Mhz16;
    std::size_t baudRow = defaultBaudRow(Crystal::Mhz16);
    std::string flashClockText;
    std::string otaLoaderPath;
};

// programDir: the folder of the running executable, where OTA.bin is looked
// for when --ota-loader is not given. The options have passed parsing.
RunSetup makeRunSetup(const CliOptions& options, const std::string& programDir);

// The folder of the running executable.
std::string programDirectory();

}  // namespace halyard::cli
