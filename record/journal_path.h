// Where a station keeps its journal unless told (--journal): the user's
// default record folder, journals/, one file per station and record, so
// that the command line and the station window of the same station on the
// same record find the same journal.
#pragma once

#include "production/record_location.h"

#include <string>

namespace halyard {

// <default record folder>/journals/<station>-<first 12 hex digits of the
// SHA-256 of record.displayText()>.journal; the station's name with every
// character but letters, digits, '.', '-' and '_' made '_'.
std::string defaultJournalPath(const std::string& station, const RecordLocation& record);

// Makes the journal's folder (owner only) when it is not there; false with
// the reason in `error`.
bool prepareJournalFolder(const std::string& journalPath, std::string& error);

}  // namespace halyard
