// The checks every text of a job passes, at create and when a file is read:
// valid UTF-8 without control characters (so that the canonical manifest is
// the same bytes in every reader, and nothing a job says can steer a
// terminal), and file names that can only ever be a name inside a folder.
#pragma once

#include <string>

namespace halyard::job {

// Empty when text is fine, else why not ("holds a control character").
std::string jobTextError(const std::string& text);

// Empty for a plain file name; else why it cannot be one ("", ".", "..", a
// '/' or '\\', or a text error).
std::string jobFileNameError(const std::string& name);

// 64 lower-case hexadecimal digits.
bool isSha256Text(const std::string& text);

}  // namespace halyard::job
