// What the operator asks of one run, as the dialog's controls hold it when
// Start is pressed (and as the command line sets them): the port and its
// rate, the flash clock, the boxes ticked, the files and the address fields as
// typed. Start's checks read it and capture the OperationOptions the run
// takes; the front ends fill it and nothing else.
#pragma once

#include "operation/operation_options.h"
#include "protocol/baud_table.h"
#include "protocol/command_channel.h"
#include "protocol/target_facts.h"

#include <cstddef>
#include <string>

namespace halyard {

// The OTA loader's file, looked for beside the executable.
inline constexpr const char* kOtaLoaderFileName = "OTA.bin";

// The address fields as the dialog shows them at start-up.
inline constexpr const char* kStartupAppFlashAddressText = "0x00001100";
inline constexpr const char* kStartupDataAddressText = "0x10000";

struct RunRequest {
    std::string portName;
    Crystal crystal = Crystal::Mhz16;
    std::size_t baudRow = defaultBaudRow(Crystal::Mhz16);  // row of kBaudRateTable
    std::string flashClockText = defaultFlashClock(Crystal::Mhz16);  // decimal Hz, checked by the run

    // The boxes as ticked. appAddress and dataAddress are not read from here:
    // Start's checks take them from the two fields below.
    OperationOptions options;

    std::string appPath;
    std::string nvdsPath;
    std::string dataPath;
    std::string appFlashAddressText = kStartupAppFlashAddressText;  // hexadecimal, "0x" allowed
    std::string dataAddressText = kStartupDataAddressText;          // the Data Addr field as typed
    std::string otaLoaderPath;  // the OTA loader written with the OTA layout

    ConnectionSettings connection() const { return ConnectionSettings::fromTable(portName, crystal, baudRow); }
};

}  // namespace halyard
