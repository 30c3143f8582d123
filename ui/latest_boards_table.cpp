// The latest boards' table, its field columns made as field names appear.
#include "ui/latest_boards_table.h"

#include "ui/board_fields_text.h"

#include <QHeaderView>

#include <iterator>

namespace halyard {
namespace {

// The columns before the fields'; "message" follows them.
const char* const kLeadingColumns[] = {"ended", "fixture", "board", "result", "cause", "identity"};
// Also the index of the first field column, as the leading ones take 0 to 5.
constexpr int kLeading = static_cast<int>(std::size(kLeadingColumns));

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// What the operator reads on hovering a field's cell.
QString fieldTip(const BoardFieldValue& value)
{
    const QString name = text(value.field);
    switch (value.given) {
    case BoardFieldValue::Given::Kept:
        return QStringLiteral("%1: kept, the value of the space %2 the board came back holding")
            .arg(name, text(value.space));
    case BoardFieldValue::Given::New:
        return QStringLiteral("%1: new, given to this board from the space %2").arg(name, text(value.space));
    case BoardFieldValue::Given::Derived:
        break;
    }
    return name;
}

}  // namespace

LatestBoardsTable::LatestBoardsTable(QWidget* parent) : QTableWidget(0, kLeading + 1, parent)
{
    QStringList headers;
    for (const char* name : kLeadingColumns)
        headers << QString::fromLatin1(name);
    headers << QStringLiteral("message");
    setHorizontalHeaderLabels(headers);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(messageColumn(), QHeaderView::Stretch);
    verticalHeader()->setVisible(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// Counted, not searched: with two field columns it is 6 + 2 = 8. m_fieldColumns must therefore
// change together with each field column inserted or removed.
int LatestBoardsTable::messageColumn() const
{
    return kLeading + m_fieldColumns;
}

// Searches from the left, so for a field named like a leading column, say result, it gives the
// leading one; -1 when no header matches.
int LatestBoardsTable::columnOf(const QString& header) const
{
    for (int c = 0; c < columnCount(); ++c)
        if (const QTableWidgetItem* item = horizontalHeaderItem(c); item && item->text() == header)
            return c;
    return -1;
}

// Finds the field's column or makes one just before "message". Only the field columns are
// searched, so a field named result gets a column of its own. The first new name goes in at 6 and
// pushes "message" to 7.
int LatestBoardsTable::fieldColumn(const std::string& name)
{
    const QString header = text(name);
    for (int c = kLeading; c < messageColumn(); ++c)
        if (horizontalHeaderItem(c)->text() == header)
            return c;
    const int column = messageColumn();
    insertColumn(column);
    setHorizontalHeaderItem(column, new QTableWidgetItem(header));
    // From here on messageColumn gives the new place of "message", which the last resize mode
    // below relies on.
    ++m_fieldColumns;
    horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(messageColumn(), QHeaderView::Stretch);
    return column;
}

void LatestBoardsTable::addBoard(const BoardRecord& record)
{
    // The field columns first: a new name moves "message" along.
    std::vector<int> columns;
    // The numbers collected stay right while later names add columns, since a new one goes in
    // after the existing field columns.
    for (const BoardFieldValue& value : record.fields)
        columns.push_back(fieldColumn(value.field));
    // The newest board goes on top, so the trim at the end drops the oldest.
    insertRow(0);
    // In the order of kLeadingColumns: a column added or moved there needs the same change here.
    const QString leading[kLeading] = {
        text(record.endedUtc),
        text(record.port),
        QString::number(record.board),
        QString::fromLatin1(boardResultName(record.result)),
        QString::fromLatin1(failureCauseCode(record.cause)),
        record.identity ? text(hexText(*record.identity, 2 * record.identityWidth)) : QString(),
    };
    for (int c = 0; c < kLeading; ++c)
        setItem(0, c, new QTableWidgetItem(leading[c]));
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        auto* cell = new QTableWidgetItem(text(fieldValueText(record.fields[i])));
        cell->setToolTip(fieldTip(record.fields[i]));
        // A name that occurs twice in the record has one column, and the later value replaces the
        // earlier.
        setItem(0, columns[i], cell);
    }
    setItem(0, messageColumn(), new QTableWidgetItem(text(record.message)));
    if (rowCount() > kLatestBoardRows)
        setRowCount(kLatestBoardRows);
}

void LatestBoardsTable::clearBoards()
{
    setRowCount(0);
    while (m_fieldColumns > 0) {
        // The next field column slides into this index each time, so removing here until the count
        // is 0 takes them all and leaves "message" at 6.
        removeColumn(kLeading);
        --m_fieldColumns;
    }
    horizontalHeader()->setSectionResizeMode(messageColumn(), QHeaderView::Stretch);
}

}  // namespace halyard
