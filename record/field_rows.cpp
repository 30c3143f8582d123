// The boards' field values and the record's field names (field_rows.h).
#include "record/field_rows.h"

#include "record/given_cursors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QVariant>

namespace halyard {

QStringList fieldTables(SqlDialect dialect)
{
    // Both kinds of id grow with each insert, which gives field_names the order in which the names
    // first came.
    const QString id = dialect == SqlDialect::Postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                                       : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
    QStringList tables{
        QStringLiteral("CREATE TABLE board_fields (board_id BIGINT NOT NULL, position INTEGER NOT NULL,"
                       " field TEXT NOT NULL, value TEXT NOT NULL, space TEXT NOT NULL DEFAULT '',"
                       " given TEXT NOT NULL DEFAULT '', PRIMARY KEY (board_id, position))"),
        // `record find VALUE` looks a value up in any field.
        QStringLiteral("CREATE INDEX board_fields_value ON board_fields (value)"),
        QStringLiteral("CREATE TABLE field_names (%1, name TEXT NOT NULL UNIQUE)").arg(id),
    };
    tables << givenCursorTables();
    return tables;
}


BoardFieldValue::Given fieldGivenFromName(std::string_view name)
{
    if (name == "new")
        return BoardFieldValue::Given::New;
    if (name == "kept")
        return BoardFieldValue::Given::Kept;
    return BoardFieldValue::Given::Derived;
}

// The old rows go first: the new ones count positions from 0 again and would meet the (board_id,
// position) key, and a shorter list would leave old values behind. No transaction is opened here,
// so the caller's must cover the call, or a failure midway leaves the board with part of its
// fields.
bool writeBoardFields(Statements& sql, qlonglong boardId, const std::vector<BoardFieldValue>& fields)
{
    if (!sql.run(QStringLiteral("DELETE FROM board_fields WHERE board_id = ?"), {boardId}))
        return false;
    int position = 0;
    for (const BoardFieldValue& field : fields) {
        const QString name = QString::fromStdString(field.field);
        if (!sql.run(QStringLiteral("INSERT INTO board_fields (board_id, position, field, value, space, given)"
                                    " VALUES (?, ?, ?, ?, ?, ?)"),
                     {boardId, position++, name, QString::fromStdString(field.value),
                      QString::fromStdString(field.space), QString::fromLatin1(fieldGivenName(field.given))}) ||
            !sql.run(QStringLiteral("INSERT INTO field_names (name) VALUES (?) ON CONFLICT DO NOTHING"), {name}))
            return false;
    }
    return true;
}

// idColumn goes into the text as SQL and is not bound, so it has to be a column expression such as
// b.id, never a value from outside.
QString fieldsColumn(SqlDialect dialect, const QString& idColumn)
{
    if (dialect == SqlDialect::Postgres)
        return QStringLiteral("(SELECT json_agg(json_build_array(f.field, f.value, f.space, f.given)"
                              " ORDER BY f.position)::text FROM board_fields f WHERE f.board_id = %1)")
            .arg(idColumn);
    // SQLite's array takes its order from the sorted inner SELECT. It gives "[]" for a board
    // without fields where json_agg gives NULL; fieldsFromColumn takes both.
    return QStringLiteral("(SELECT json_group_array(json_array(f.field, f.value, f.space, f.given)) FROM"
                          " (SELECT field, value, space, given FROM board_fields WHERE board_id = %1"
                          " ORDER BY position) f)")
        .arg(idColumn);
}

std::vector<BoardFieldValue> fieldsFromColumn(std::string_view json)
{
    std::vector<BoardFieldValue> fields;
    // Covers the empty text of a NULL column and "[]" alike, without parsing either.
    if (json.size() <= 2)
        return fields;
    // Text that does not parse gives an empty array and so no fields; a part missing from a row
    // reads as empty text, which makes given Derived.
    const QJsonArray rows =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size()))).array();
    fields.reserve(static_cast<std::size_t>(rows.size()));
    for (const QJsonValue& row : rows) {
        const QJsonArray parts = row.toArray();
        BoardFieldValue field;
        field.field = parts.at(0).toString().toStdString();
        field.value = parts.at(1).toString().toStdString();
        field.space = parts.at(2).toString().toStdString();
        field.given = fieldGivenFromName(parts.at(3).toString().toStdString());
        fields.push_back(std::move(field));
    }
    return fields;
}

}  // namespace halyard
