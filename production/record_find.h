// What `record find` prints: every board row an identity value appears in,
// and a space that holds the value without a board row naming it, as one
// aligned table (text_table.h) from the reader's answer (record_query.h).
#pragma once

#include "production/record_query.h"

#include <string>
#include <vector>

namespace halyard {

// Columns: space, value (hex in the row's width), state (reserved, spent,
// used; "-" when the space does not hold it), id, station, port, board,
// result, cause, started_utc, ended_utc, app, nvds, data (each image as its
// file and CRC-16, "-" without); "-" for what a row does not have. Empty
// when nothing was found.
std::string foundIdentityTable(const std::vector<FoundIdentity>& found);

}  // namespace halyard
