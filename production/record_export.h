// The production record as the operator takes it away: CSV (RFC 4180
// quoting, one line per board, "\n" line ends) and JSON Lines (one object per
// board, every field, null where unknown), both with the columns of
// boardColumns() (board_columns.h), and the values given twice. Plain
// functions over the records, oldest first as the store reads them.
#pragma once

#include "production/board_record.h"
#include "production/record_store.h"

#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// The CSV's column names, comma-separated: the first record's columns in
// their order (station, port, board, ... seconds), then the later ones.
std::string recordCsvHeader();
inline const std::string kRecordCsvHeader = recordCsvHeader();

// A field as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or
// LF (or begins or ends with a blank), quotes doubled.
std::string csvField(std::string_view text);
// One board's CSV line without its line end.
std::string recordCsvLine(const BoardRecord& record);
// The header and every record (with their fields), each line ending in "\n".
std::string recordsCsv(const std::vector<BoardRecord>& records);

// One board as a single-line JSON object (no line end).
std::string recordJson(const BoardRecord& record);

// The same with the record's data fields, after the fixed columns: per
// field name (in the order the names first came in the record) its value
// and NAME_given ("new", "kept", empty for a derived field); a board
// without that field leaves both empty (CSV) or null (JSON).
std::string recordCsvHeader(const std::vector<std::string>& fieldNames);
std::string recordCsvLine(const BoardRecord& record, const std::vector<std::string>& fieldNames);
std::string recordJson(const BoardRecord& record, const std::vector<std::string>& fieldNames);
// The field names of `records`, in the order they first come.
std::vector<std::string> recordFieldNames(const std::vector<BoardRecord>& records);
// Every record, one object per line, each ending in "\n".
std::string recordsJsonl(const std::vector<BoardRecord>& records);

// The whole run in seconds with milliseconds ("12.345"): the run's own
// duration, else the time between start and end; empty when neither is known.
std::string recordSeconds(const BoardRecord& record);

// The values that more than one board's row holds in a space, one line per
// row: space, value, the row's id, station, port, board, result and start;
// empty when there are none.
std::string identityDuplicatesTable(const std::vector<IdentityDuplicate>& duplicates);


}  // namespace halyard
