// The table boards on Qt SQL, made from the column table
// (production/board_columns.h): the column names the statements list, a
// board's values bound in that order, and a row read back into a record.
#pragma once

#include "production/board_columns.h"
#include "production/board_record.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlQuery;

namespace halyard {

// Which of the stored columns a statement takes.
enum class BoardColumns { All, Identity };

// "station, port, board, ...": the stored columns in the table's order,
// each after `prefix` ("b." gives "b.station, b.port, ...").
QString boardColumnNames(BoardColumns which = BoardColumns::All, const QString& prefix = {});
// "station = ?, port = ?, ..." for an UPDATE.
QString boardAssignments(BoardColumns which = BoardColumns::All);
// "?, ?, ..." as many as the columns.
QString boardPlaceholders(BoardColumns which = BoardColumns::All);
// "station TEXT NOT NULL", "port TEXT NOT NULL", ...: the columns of a new
// table boards, or (since > 1) only those that schema version added.
QStringList boardColumnDefinitions(int since = 0);

// Binds the record's values in the order of boardColumnNames(which).
void bindBoard(QSqlQuery& query, const BoardRecord& record, BoardColumns which = BoardColumns::All);
// The same values as a list, for Statements::run.
QVariantList boardValues(const BoardRecord& record, BoardColumns which = BoardColumns::All);
// The row's id at column `first`, the stored columns after it.
BoardRecord readBoard(const QSqlQuery& query, int first = 0);

// A value as Qt SQL binds it (a typed null for nothing) and back.
QVariant toVariant(const FieldValue& value, const BoardColumn& column);
FieldValue fromVariant(const QVariant& value, const BoardColumn& column);

}  // namespace halyard
