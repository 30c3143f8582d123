// The record's pools of a station's list fields.
#include "production/field_lists.h"

namespace halyard {

ValueList fieldValueList(const BoardField& field, const Sha256Function& sha256)
{
    ValueList list{field.space, field.definition, field.listValues};
    if (sha256) {
        std::vector<std::uint8_t> bytes;
        for (const std::string& value : field.listValues) {
            bytes.insert(bytes.end(), value.begin(), value.end());
            bytes.push_back('\n');
        }
        list.key += " sha256=" + sha256Text(sha256(bytes));
    }
    return list;
}

std::vector<ValueList> fieldValueLists(const std::vector<BoardField>& fields, const Sha256Function& sha256)
{
    std::vector<ValueList> lists;
    for (const BoardField& field : fields)
        if (field.kind == FieldKind::List)
            lists.push_back(fieldValueList(field, sha256));
    return lists;
}

}  // namespace halyard
