// The name of the user running the program, the default operator a board's
// record names: the account of the effective user id, else $LOGNAME, else
// $USER; empty when none of them says.
#pragma once

#include <string>

namespace halyard::job {

std::string loginName();

}  // namespace halyard::job
