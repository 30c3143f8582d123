// The value one data field of a board got (board_field.h), as the record
// keeps it beside the board's row, by the field's name.
#pragma once

#include <string>

namespace halyard {

// A field's value as the record keeps it: a counter "0x" with 2 x WIDTH hex
// digits, a list's value as its file has it, a text as written (without its
// padding), a constant's text or "0x" hex bytes, a CRC "0x" hex.
struct BoardFieldValue {
    std::string field;
    std::string value;
    std::string space;  // counters and lists
    enum class Given { Derived, New, Kept };
    Given given = Given::Derived;

    bool operator==(const BoardFieldValue&) const = default;
};

// "new", "kept", "" (derived).
const char* fieldGivenName(BoardFieldValue::Given given);

}  // namespace halyard
