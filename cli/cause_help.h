// The table of failure causes for `halyard-cli --help`, made from the one
// table the record, the board lines and the JSON events take their codes
// from (kFailureCauses), so that the help never tells another story.
#pragma once

#include <string>

namespace halyard::cli {

// "Failure causes ...:" and a line per code with its meaning, wrapped to 79
// columns, ending with a line break.
std::string causeTableText();

}  // namespace halyard::cli
