// What every reading action of `record` does first: a SQLite record that is
// not there is a mistake in the path, not an empty record (reading never
// makes one), and a record that cannot be opened or read says why, in the
// same words whatever the action.
#pragma once

#include "record/record_reader.h"

namespace halyard::cli {

// Opens the reader; false after saying why on standard error.
bool openForReading(SqlRecordReader& reader);

// Says on standard error why the reader could not read the record.
void reportReadFailure(const SqlRecordReader& reader);

}  // namespace halyard::cli
