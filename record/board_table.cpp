// The table boards from the column table: names, values, rows.
#include "record/board_table.h"

#include <QSqlQuery>

namespace halyard {

namespace {

// Names, marks and values are all picked by this one test, which keeps the nth value beside the
// nth column. A column that is not stored is left out even under BoardColumns::All.
bool takes(const BoardColumn& column, BoardColumns which)
{
    return column.stored() && (which == BoardColumns::All || column.identity);
}

template <typename Each>
QString joined(BoardColumns which, Each each)
{
    QString list;
    for (const BoardColumn& column : boardColumns())
        if (takes(column, which))
            list += (list.isEmpty() ? QString() : QStringLiteral(", ")) + each(column);
    return list;
}

QString nameOf(const BoardColumn& column)
{
    return QString::fromLatin1(column.sqlName.data(), static_cast<qsizetype>(column.sqlName.size()));
}

}  // namespace

QString boardColumnNames(BoardColumns which, const QString& prefix)
{
    return joined(which, [&prefix](const BoardColumn& column) { return prefix + nameOf(column); });
}

QString boardAssignments(BoardColumns which)
{
    return joined(which, [](const BoardColumn& column) { return nameOf(column) + QStringLiteral(" = ?"); });
}

QString boardPlaceholders(BoardColumns which)
{
    return joined(which, [](const BoardColumn&) { return QStringLiteral("?"); });
}

QStringList boardColumnDefinitions(int since)
{
    QStringList list;
    // since 0 or 1 lists every stored column; since 3 lists only those whose own since is 3, not
    // those of version 2, so an upgrade across several versions needs a call for each.
    for (const BoardColumn& column : boardColumns())
        if (column.stored() && (since <= 1 || column.since == since))
            list << nameOf(column) + ' ' +
                        QString::fromLatin1(column.sqlType.data(), static_cast<qsizetype>(column.sqlType.size()));
    return list;
}

// addBindValue fills the marks from left to right, so marks that stand before the board's in the
// statement must be bound before this call, and later ones, such as an id in the WHERE, after it.
void bindBoard(QSqlQuery& query, const BoardRecord& record, BoardColumns which)
{
    for (const BoardColumn& column : boardColumns())
        if (takes(column, which))
            query.addBindValue(toVariant(column.store(record), column));
}

QVariantList boardValues(const BoardRecord& record, BoardColumns which)
{
    QVariantList values;
    for (const BoardColumn& column : boardColumns())
        if (takes(column, which))
            values << toVariant(column.store(record), column);
    return values;
}

BoardRecord readBoard(const QSqlQuery& query, int first)
{
    BoardRecord record;
    int index = first;
    record.id = query.value(index++).toLongLong();
    // The index moves on only for stored columns, so the query must select the id and then the
    // columns of BoardColumns::All in table order; a shorter or reordered list would load values
    // into the wrong fields.
    for (const BoardColumn& column : boardColumns())
        if (column.stored())
            column.load(record, fromVariant(query.value(index++), column));
    return record;
}

QVariant toVariant(const FieldValue& value, const BoardColumn& column)
{
    switch (value.kind) {
    case FieldValue::Kind::Text: return QVariant(QString::fromStdString(value.text));
    case FieldValue::Kind::Integer: return QVariant(static_cast<qlonglong>(value.integer));
    case FieldValue::Kind::Null: break;
    }
    return QVariant(QMetaType(column.isText() ? QMetaType::QString : QMetaType::LongLong));
}

FieldValue fromVariant(const QVariant& value, const BoardColumn& column)
{
    // Tested before the conversions, which would turn NULL into an empty text or 0.
    if (value.isNull())
        return FieldValue::null();
    if (column.isText())
        return FieldValue::of(value.toString().toStdString());
    return FieldValue::of(static_cast<std::int64_t>(value.toLongLong()));
}

}  // namespace halyard
