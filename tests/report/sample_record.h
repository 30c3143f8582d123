// A day of a line as its record's tallies say it, for the report's tests and
// its screenshot: three stations with six fixtures over two shifts, a quiet
// lunch hour, an image changed mid-afternoon, failures of several causes
// (one fixture's bad afternoon among them), a few cancelled and interrupted
// boards and some under way, and two identity spaces.
#pragma once

#include "production/record_query.h"

#include <vector>

namespace halyard::test {

std::vector<BoardTally> sampleDayTallies();
std::vector<RecordSpace> sampleSpaces();

}  // namespace halyard::test
