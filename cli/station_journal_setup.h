// What the station command adds for a PostgreSQL record (its journal's
// place is record/journal_path.h's): the lines and JSON events that say how
// many boards wait to be forwarded.
#pragma once

#include "production/record_location.h"
#include "record/journal_path.h"
#include "record/station_record.h"

#include <QJsonObject>

#include <optional>
#include <string>

namespace halyard::cli {

// The line for a change of the boards waiting: "record: N boards wait to be
// forwarded" when they start waiting (from none), "record: every board is
// forwarded" when none waits any more; nothing for other changes.
std::optional<std::string> pendingLine(std::uint64_t before, std::uint64_t now);

// {"event":"record","record":...,"pending":N,"answering":true|false,"error":TEXT|null}
QJsonObject recordStateEvent(const RecordLocation& record, const StationRecordState& state);

}  // namespace halyard::cli
