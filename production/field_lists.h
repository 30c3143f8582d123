// A list field's values as the record's pool of them (ValueList): its space,
// the key that names the list (the field's definition and the SHA-256 of its
// values, so that a list whose file changed is a list of its own) and the
// values in file order.
#pragma once

#include "production/board_field.h"
#include "production/record_store.h"
#include "production/sha256.h"

#include <vector>

namespace halyard {

ValueList fieldValueList(const BoardField& field, const Sha256Function& sha256);

// One ValueList for every list field, in the fields' order.
std::vector<ValueList> fieldValueLists(const std::vector<BoardField>& fields, const Sha256Function& sha256);

}  // namespace halyard
