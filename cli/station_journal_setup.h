// What the station command adds for a PostgreSQL record: the journal's
// default path (the user's default record folder, journals/, named from the
// station and a short digest of the record as shown), and the lines and
// JSON events that say how many boards wait to be forwarded.
#pragma once

#include "production/record_location.h"
#include "record/station_record.h"

#include <QJsonObject>

#include <optional>
#include <string>

namespace halyard::cli {

// <default record folder>/journals/<station>-<first 12 hex digits of the
// SHA-256 of record.displayText()>.journal; the station's name with every
// character but letters, digits, '.', '-' and '_' made '_'.
std::string defaultJournalPath(const std::string& station, const RecordLocation& record);

// Makes the journal's folder (owner only) when it is not there; false with
// the reason in `error`.
bool prepareJournalFolder(const std::string& journalPath, std::string& error);

// The line for a change of the boards waiting: "record: N boards wait to be
// forwarded" when they start waiting (from none), "record: every board is
// forwarded" when none waits any more; nothing for other changes.
std::optional<std::string> pendingLine(std::uint64_t before, std::uint64_t now);

// {"event":"record","record":...,"pending":N,"answering":true|false,"error":TEXT|null}
QJsonObject recordStateEvent(const RecordLocation& record, const StationRecordState& state);

}  // namespace halyard::cli
