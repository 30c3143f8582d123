// How the station window words a board's data fields (board_field.h): a
// value with the word "kept" beside it when the board came back holding it,
// and a tile's line of names and values. What each space has given, kept and
// has left is the station's own text (station_setup.h).
#pragma once

#include "production/board_field_value.h"

#include <string>
#include <vector>

namespace halyard {

// The value as the record keeps it, "0xc0ffee000001 (kept)" for a kept one.
std::string fieldValueText(const BoardFieldValue& value);

// "bdaddr 0xc0ffee000001 (kept)   serial KX40-000123   crc 0x1a2b3c4d"
std::string boardFieldsLine(const std::vector<BoardFieldValue>& fields);

}  // namespace halyard
