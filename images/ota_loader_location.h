// Where a run finds the OTA loader file when none is named: "OTA.bin" beside
// the program, as it always was, else in the data folder the package installs
// (share/halyard/ beside the program's bin/, so an unpacked package finds its
// own). The dialog and the command line both ask here.
#pragma once

#include <string>

namespace halyard {

// The installed data folder seen from the folder holding the program.
std::string installedDataFolder(const std::string& programDir);

// The first of programDir/OTA.bin and installedDataFolder(programDir)/OTA.bin
// that exists; when neither does, the one beside the program, so that the
// run's failure is about the place looked at first.
std::string otaLoaderFile(const std::string& programDir);

}  // namespace halyard
