// A whole file read into memory, up to a limit: the job file, a key's PEM
// text, an image going into a job. Only regular files are read (a FIFO or
// a device is refused, never waited on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halyard::job {

// False with error "PATH: REASON" when the file cannot be read or holds more
// than maxBytes.
bool readFileBytes(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error);

// "app.bin" of "/some/folder/app.bin".
std::string baseName(const std::string& path);

}  // namespace halyard::job
