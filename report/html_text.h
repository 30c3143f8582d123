// Text of the record (station names, file names, ports, messages) as HTML
// shows it: the characters HTML gives a meaning escaped, so that no record
// can add markup or script to a report.
#pragma once

#include <string>
#include <string_view>

namespace halyard {

// & < > " ' as character references; everything else as it is.
std::string htmlEscaped(std::string_view text);

}  // namespace halyard
