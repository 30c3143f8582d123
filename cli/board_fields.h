// One row of an export file (CSV or JSON Lines) put back into a BoardRecord
// through the column table (board_columns.h), every value checked as the
// record would hold it: a row that a station could not have written is
// refused with the reason, never stored in part.
#pragma once

#include "production/board_record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard::cli {

// A field as the file holds it: nothing (an empty CSV field, JSON null), a
// text, or a JSON number.
struct FieldText {
    enum class Kind { Null, Text, Number };
    Kind kind = Kind::Null;
    std::string text;
    double number = 0;

    static FieldText null() { return {}; }
    static FieldText of(std::string value) { return {Kind::Text, std::move(value), 0}; }
    static FieldText of(double value) { return {Kind::Number, {}, value}; }
};

// The column of boardColumns() that a file's field name stands for (its CSV
// or JSON name); nothing for a name no column has. The CSV's seconds, which
// the exports work out, is read back as the run's whole time when the row
// has no total_ms (the CSV carries no other duration); a negative one, made
// from times that run backwards, is left to the times.
std::optional<std::size_t> boardColumnNamed(std::string_view name);

// Fills `board` from the fields by column (as many as boardColumns(); a
// column the file does not have is null). Empty when the row is good, else
// the reason ("no station", "board '-1' is not a whole number from 0 to
// 4294967295", ...).
std::string boardFromFields(const std::vector<FieldText>& fields, BoardRecord& board);

// A data field's pair of columns in an export (NAME, NAME_given): the
// field's name when `name` and `givenName` are one, else nothing.
std::optional<std::string> fieldOfColumns(std::string_view name, std::string_view givenName);
// Adds the field's value to the board when the file holds one (given
// "new", "kept" or empty for a derived field); a counter that holds the
// board's identity is of the identity's space. Empty when good, else the
// reason.
std::string addBoardFieldValue(BoardRecord& board, const std::string& name, const FieldText& value,
                               const FieldText& given);

// The columns a file must have: station, port, board, started_utc, result.
bool isRequiredColumn(std::size_t column);

}  // namespace halyard::cli
