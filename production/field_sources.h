// What each data field offers the templates that name it, for one board or
// as the longest it can be: a counter's or a number list's number, a text
// list's value, a text field's text made from its own template, a constant's
// text. The checks and the writing share it, so the longest text checked is
// the text written.
#pragma once

#include "production/board_field.h"
#include "production/field_template.h"

#include <map>
#include <string>
#include <vector>

namespace halyard {

// For the board that `assignment` gives values, or, with none, the longest
// each field can make (a counter's largest value, a list's longest value or
// largest number). Text fields follow the fields they name; a name that is
// not found, a CRC and a cycle make no text (the checks refuse them first).
std::map<std::string, TemplateSource> fieldSources(const std::vector<BoardField>& fields,
                                                   const FieldAssignment* assignment);

}  // namespace halyard
