// The table board_tallies: the finished boards counted by station, fixture,
// hour (UTC, "2026-12-31T08"), the three images (file name and CRC-16; ''
// and -1 without), result and cause, with their run time and first start and
// last end. A station adds its board as it finishes it, in the same
// transaction, so that summaries and reports read a handful of rows per
// station and hour instead of every board. Boards under way (result
// started) are not in it: the reader counts those from their index.
// board_totals counts the same without the hour: a summary of the whole
// record reads a row per station, fixture, images, result and cause.
#pragma once

#include "production/board_record.h"
#include "production/record_query.h"
#include "record/record_schema.h"
#include "record/statements.h"

#include <QString>
#include <QStringList>

class QSqlQuery;

namespace halyard {

// The tally's key columns, in order: station, port, hour, app_file,
// app_crc16, ... (board_totals has no hour).
QString tallyKeyColumns(bool withHour = true);
// The same worked out from a row of boards.
QString tallyKeyOfBoards();

// The key's columns as a query of board_tallies (ofBoards false) or of
// boards (true) selects them, each part `grouping` drops as a constant; and
// the GROUP BY list of the parts it keeps. A record before version 2 has no
// cause (hasCause false).
QString tallyKeySelect(const TallyGrouping& grouping, bool ofBoards, bool hasCause = true);
QString tallyGroupBy(const TallyGrouping& grouping, bool ofBoards, bool hasCause = true);

// Counts the board (delta +1) or takes it out again (delta -1, when a
// finished row is written anew); a board still started is not counted.
bool addTally(Statements& sql, SqlDialect dialect, const BoardRecord& board, int delta);

// The tables board_tallies and board_totals, new and empty.
QStringList boardTalliesTables();
// Fill them from the table boards (an upgraded record's boards).
QStringList fillBoardTallies();

// Reads a tally row: the key columns, then boards, total_ms,
// first_started_utc and last_ended_utc, from column `first`.
BoardTally readTally(const QSqlQuery& query, int first = 0);

}  // namespace halyard
