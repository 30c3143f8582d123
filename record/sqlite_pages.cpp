// Boards read through SQLite's C interface (sqlite_pages.h).
#include "record/sqlite_pages.h"

#include "production/board_columns.h"

#include <QSqlDriver>

#include <sqlite3.h>

#include <memory>

namespace halyard {

// Runs one query on the SQLite connection beneath Qt's and hands each row to `visit` as a board
// with its session. Values are bound in order, rows are stepped one at a time, and each board is
// visited before the next is read. The query must select the id, then the stored columns in the
// order of boardColumns(), then the session. The result is the number of rows visited; on failure
// it is nothing with `error` set, though earlier rows may have been visited already.
std::optional<int> readSqliteBoards(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
                                    const BoardRowVisit& visit, std::string& error)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The type name is compared before the cast below, since another driver's handle would be read
    // as the wrong pointer type.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        error = "not an SQLite connection";
        return std::nullopt;
    }
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, text.constData(), static_cast<int>(text.size()), &raw, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(connection);
        return std::nullopt;
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    int index = 1;
    for (const QVariant& value : values) {
        const int bound = value.typeId() == QMetaType::QString
                              ? [&] {
                                    const QByteArray utf8 = value.toString().toUtf8();
                                    // `utf8` dies when the lambda returns, so SQLite must take its
                                    // own copy (SQLITE_TRANSIENT).
                                    return sqlite3_bind_text(raw, index, utf8.constData(), static_cast<int>(utf8.size()),
                                                             SQLITE_TRANSIENT);
                                }()
                              : sqlite3_bind_int64(raw, index, value.toLongLong());
        if (bound != SQLITE_OK) {
            error = sqlite3_errmsg(connection);
            return std::nullopt;
        }
        ++index;
    }
    int rows = 0;
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            return rows;
        if (step != SQLITE_ROW) {
            error = sqlite3_errmsg(connection);
            return std::nullopt;
        }
        ++rows;
        BoardRecord board;
        int at = 0;
        board.id = sqlite3_column_int64(raw, at++);
        for (const BoardColumn& column : boardColumns()) {
            if (!column.stored())
                continue;
            FieldValue value;
            if (sqlite3_column_type(raw, at) != SQLITE_NULL) {
                if (column.isText()) {
                    const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(raw, at));
                    // The length is asked for after the text, as SQLite advises, and keeps any
                    // zero byte inside it.
                    value = FieldValue::of(std::string(chars, static_cast<std::size_t>(sqlite3_column_bytes(raw, at))));
                } else {
                    value = FieldValue::of(static_cast<std::int64_t>(sqlite3_column_int64(raw, at)));
                }
            }
            column.load(board, value);
            ++at;
        }
        // `at` has moved past the stored columns only: with three of them, the id is 0, they are 1
        // to 3 and the session is 4.
        std::optional<qlonglong> session;
        if (sqlite3_column_type(raw, at) != SQLITE_NULL)
            session = sqlite3_column_int64(raw, at);
        // The row at which `visit` stops is already counted.
        if (!visit(board, session))
            return rows;
    }
}

}  // namespace halyard
