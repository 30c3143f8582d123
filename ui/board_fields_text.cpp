// The station window's words for the boards' data fields.
#include "ui/board_fields_text.h"

namespace halyard {

std::string fieldValueText(const BoardFieldValue& value)
{
    if (value.given == BoardFieldValue::Given::Kept)
        return value.value + " (kept)";
    return value.value;
}

std::string boardFieldsLine(const std::vector<BoardFieldValue>& fields)
{
    std::string line;
    for (const BoardFieldValue& field : fields) {
        if (!line.empty())
            line += "   ";
        line += field.field + " " + fieldValueText(field);
    }
    return line;
}

}  // namespace halyard
