// Boards read through the databases' own C interfaces (board_pages.h).
#include "record/board_pages.h"

#include "production/board_columns.h"
#include "record/field_rows.h"

#include <QSqlDriver>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <charconv>

#include <memory>

namespace halyard {

std::optional<int> readSqliteBoards(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
                                    const BoardRowVisit& visit, std::string& error)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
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
                    value = FieldValue::of(std::string(chars, static_cast<std::size_t>(sqlite3_column_bytes(raw, at))));
                } else {
                    value = FieldValue::of(static_cast<std::int64_t>(sqlite3_column_int64(raw, at)));
                }
            }
            column.load(board, value);
            ++at;
        }
        std::optional<qlonglong> session;
        if (sqlite3_column_type(raw, at) != SQLITE_NULL)
            session = sqlite3_column_int64(raw, at);
        if (++at < sqlite3_column_count(raw) && sqlite3_column_type(raw, at) != SQLITE_NULL)
            board.fields = fieldsFromColumn(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(raw, at)),
                                                             static_cast<std::size_t>(sqlite3_column_bytes(raw, at))));
        if (!visit(board, session))
            return rows;
    }
}

std::optional<int> readPostgresBoards(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
                                      const BoardRowVisit& visit, std::string& error)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0)) {
        error = "not a PostgreSQL connection";
        return std::nullopt;
    }
    PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
    // libpq numbers its parameters: each ? becomes $1, $2, ...
    QByteArray text;
    int number = 0;
    for (const QChar c : sql) {
        if (c == QLatin1Char('?'))
            text += '$' + QByteArray::number(++number);
        else
            text += QString(c).toUtf8();
    }
    std::vector<QByteArray> texts;
    std::vector<const char*> params;
    for (const QVariant& value : values)
        texts.push_back(value.typeId() == QMetaType::QString ? value.toString().toUtf8()
                                                             : QByteArray::number(value.toLongLong()));
    for (const QByteArray& value : texts)
        params.push_back(value.constData());
    // Row by row as the server sends them (single-row mode): the server
    // works while the rows already here are written, and only a row at a
    // time is held, however many the statement gives.
    if (!PQsendQueryParams(connection, text.constData(), static_cast<int>(params.size()), nullptr, params.data(),
                           nullptr, nullptr, 0) ||
        !PQsetSingleRowMode(connection)) {
        error = QString::fromUtf8(PQerrorMessage(connection)).simplified().toStdString();
        while (PGresult* result = PQgetResult(connection))
            PQclear(result);
        return std::nullopt;
    }
    auto integer = [](const PGresult* result, int at) {
        std::int64_t value = 0;
        const char* chars = PQgetvalue(result, 0, at);
        std::from_chars(chars, chars + PQgetlength(result, 0, at), value);
        return value;
    };
    int rows = 0;
    bool stopped = false;
    std::string failure;
    while (PGresult* next = PQgetResult(connection)) {
        const std::unique_ptr<PGresult, void (*)(PGresult*)> result(next, PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_TUPLES_OK)
            continue;
        if (status != PGRES_SINGLE_TUPLE) {
            // After a stop the server's "canceling statement" is expected.
            if (!stopped && failure.empty())
                failure = QString::fromUtf8(PQresultErrorMessage(result.get())).simplified().toStdString();
            continue;
        }
        if (stopped)
            continue;
        ++rows;
        BoardRecord board;
        int at = 0;
        board.id = integer(result.get(), at++);
        for (const BoardColumn& column : boardColumns()) {
            if (!column.stored())
                continue;
            FieldValue value;
            if (!PQgetisnull(result.get(), 0, at)) {
                if (column.isText())
                    value = FieldValue::of(std::string(PQgetvalue(result.get(), 0, at),
                                                       static_cast<std::size_t>(PQgetlength(result.get(), 0, at))));
                else
                    value = FieldValue::of(integer(result.get(), at));
            }
            column.load(board, value);
            ++at;
        }
        std::optional<qlonglong> session;
        if (!PQgetisnull(result.get(), 0, at))
            session = integer(result.get(), at);
        if (++at < PQnfields(result.get()) && !PQgetisnull(result.get(), 0, at))
            board.fields = fieldsFromColumn(std::string_view(PQgetvalue(result.get(), 0, at),
                                                             static_cast<std::size_t>(PQgetlength(result.get(), 0, at))));
        if (!visit(board, session)) {
            // The rest is not wanted: the server stops, what it sent is read
            // and dropped, and the connection is ready for the next statement.
            stopped = true;
            if (PGcancel* cancel = PQgetCancel(connection)) {
                char words[256];
                PQcancel(cancel, words, sizeof words);
                PQfreeCancel(cancel);
            }
        }
    }
    if (!failure.empty()) {
        error = failure;
        return std::nullopt;
    }
    return rows;
}

}  // namespace halyard
