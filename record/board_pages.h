// The boards of a record read page by page through the database's own C
// interface (SQLite's, or PostgreSQL's libpq), on the connection Qt SQL
// opened (its handle): the export's path, where Qt's conversions of every
// value (UTF-8 to UTF-16 to a QVariant and back) cost more than the
// database does.
#pragma once

#include "production/board_record.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>

namespace halyard {

// What a page's row gives: the board, and the id of the session that
// started it (nothing: none).
using BoardRowVisit = std::function<bool(BoardRecord& board, std::optional<qlonglong> session)>;

// Runs `sql` (its columns: the id, the stored columns in the column table's
// order, the session id, then optionally the board's fields as
// fieldsColumn() gives them, field_rows.h) with `values` bound to its ?s,
// and visits each row until `visit` returns false. The number of rows read, or nothing, with
// `error` set, when the statement fails (or the connection is not SQLite's).
std::optional<int> readSqliteBoards(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
                                    const BoardRowVisit& visit, std::string& error);
// The same on a PostgreSQL connection, the rows streamed one at a time as
// the server sends them (so one statement may give any number of rows).
std::optional<int> readPostgresBoards(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
                                      const BoardRowVisit& visit, std::string& error);

}  // namespace halyard
