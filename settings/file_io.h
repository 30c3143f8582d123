// What the settings need of the file system beyond ini_file.h's reads and
// atomic writes, kept with them in one file per platform (file_io_posix.cpp,
// file_io_windows.cpp), so that the rest of settings/ is the standard
// library alone.
#pragma once

#include "settings/ini_file.h"

#include <string>

namespace halyard {

// Opens the file for appending and closes it at once: a missing file is
// created empty, an existing one is left as it is, and a FIFO at the path
// does not hold the caller up.
void touchFile(const std::string& path);

// The end of a read that took up to kIniMaxFileBytes + 1 bytes: Truncated
// (content cut to the limit) when there were more, Complete otherwise.
IniFileRead readWithinLimit(std::string& content);

}  // namespace halyard
