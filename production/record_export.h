// The production record as the operator takes it away: CSV (RFC 4180
// quoting, one line per board, "\n" line ends) and JSON Lines (one object per
// board, every field, null where unknown), and the yield summary per station
// and fixture. Plain functions over the records, oldest first as the store
// reads them.
#pragma once

#include "production/board_record.h"

#include <string>
#include <string_view>
#include <vector>

namespace halyard {

inline constexpr const char* kRecordCsvHeader =
    "station,port,board,started_utc,ended_utc,result,message,identity,version,chip_id,flash_id,"
    "app_file,app_crc16,nvds_file,nvds_crc16,data_file,data_crc16,seconds";

// A field as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or
// LF (or begins or ends with a blank), quotes doubled.
std::string csvField(std::string_view text);
// One board's CSV line without its line end.
std::string recordCsvLine(const BoardRecord& record);
// The header and every record, each line ending in "\n".
std::string recordsCsv(const std::vector<BoardRecord>& records);

// One board as a single-line JSON object (no line end).
std::string recordJson(const BoardRecord& record);
// Every record, one object per line, each ending in "\n".
std::string recordsJsonl(const std::vector<BoardRecord>& records);

// The whole run in seconds with milliseconds ("12.345"): the run's own
// duration, else the time between start and end; empty when neither is known.
std::string recordSeconds(const BoardRecord& record);

// The yield per station and fixture: a table with one row per station and
// port (sorted), and a row "(all)" per station; boards still under way are
// not counted. Yield = passed / boards ended, "-" when none ended.
std::string recordSummary(const std::vector<BoardRecord>& records);

}  // namespace halyard
