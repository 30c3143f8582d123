// The boards' data fields in the record (schema version 5): each board's
// field values in board_fields (board, position in definition order, the
// field's name, its value, its space and how it was given), and the names
// of every field the record holds in field_names, in the order they first
// came, so that an export knows its columns before its first row, at a cost
// that does not grow with the record.
//
// A board's fields are read with its row as one more column (fieldsColumn),
// which the readers turn back into values (fieldsFromColumn).
#pragma once

#include "production/board_field_value.h"
#include "record/record_schema.h"
#include "record/statements.h"

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// The first schema version with fields.
inline constexpr int kFieldsSince = 5;

// The tables of version 5 (new and empty), with the ledger of list values
// and the cursors (given_cursors.h).
QStringList fieldTables(SqlDialect dialect);

// Writes the board's fields, replacing those its row had, and adds names
// not seen before to field_names; false on a database error.
bool writeBoardFields(Statements& sql, qlonglong boardId, const std::vector<BoardFieldValue>& fields);

// SQL of a column that holds the fields of the board whose id is `idColumn`
// as JSON text ([[field, value, space, given], ...] in position order; NULL
// or "[]" for none).
QString fieldsColumn(SqlDialect dialect, const QString& idColumn);
// That column's text read back (nothing or "[]": no fields).
std::vector<BoardFieldValue> fieldsFromColumn(std::string_view json);

// fieldGivenName's words read back ("new", "kept"; anything else: derived).
BoardFieldValue::Given fieldGivenFromName(std::string_view name);

}  // namespace halyard
