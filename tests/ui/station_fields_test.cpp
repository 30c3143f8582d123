// The boards' data fields in the station window: the latest boards' table
// with a column per field name (kept values marked), the tile's line of
// names and values in two lines at most, and the spaces' given, kept and
// left as the record has them.
#include "production/board_field.h"
#include "record/sql_record_store.h"
#include "job/sha256.h"
#include "station/station_setup.h"
#include "ui/board_fields_text.h"
#include "ui/fixture_feed.h"
#include "ui/fixture_tile.h"
#include "ui/latest_boards_table.h"

#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halyard {
namespace {

using Given = BoardFieldValue::Given;

BoardRecord board(std::uint32_t number, std::vector<BoardFieldValue> fields, std::string message = {})
{
    BoardRecord r;
    r.port = "/dev/ttyUSB0";
    r.board = number;
    r.result = message.empty() ? BoardResult::Passed : BoardResult::Failed;
    r.cause = message.empty() ? FailureCause::None : FailureCause::Program;
    r.message = std::move(message);
    r.endedUtc = "2026-12-16T07:00:0" + std::to_string(number) + ".000Z";
    r.fields = std::move(fields);
    for (const BoardFieldValue& f : r.fields)
        if (f.field == "bdaddr") {
            r.identity = parseHexText(f.value);
            r.identityWidth = 6;
            r.identitySpace = f.space;
        }
    return r;
}

std::vector<BoardFieldValue> fieldsOf(const std::string& bdaddr, Given given, const std::string& serial)
{
    return {{"bdaddr", bdaddr, "mac", given},
            {"serial", serial, "serial", Given::New},
            {"label", "HAL-" + bdaddr.substr(bdaddr.size() - 6), "", Given::Derived},
            {"crc", "0x1a2b3c4d", "", Given::Derived}};
}

QStringList headers(const QTableWidget& table)
{
    QStringList out;
    for (int c = 0; c < table.columnCount(); ++c)
        out << table.horizontalHeaderItem(c)->text();
    return out;
}

QString cell(const LatestBoardsTable& table, int row, const char* header)
{
    const int column = table.columnOf(QString::fromLatin1(header));
    EXPECT_GE(column, 0) << header;
    const QTableWidgetItem* item = column < 0 ? nullptr : table.item(row, column);
    return item ? item->text() : QString();
}

TEST(LatestBoardsTable, AColumnPerFieldNameAfterTheIdentityAsTheBoardsBringThem)
{
    LatestBoardsTable table;
    // A board of an earlier station's kind, without fields: no field column.
    BoardRecord plain = board(1, {}, "Reading chip id is failed!");
    plain.identity = 0xC0FFEE000009u;
    plain.identityWidth = 6;
    table.addBoard(plain);
    EXPECT_EQ(headers(table).join(QLatin1Char(' ')), QStringLiteral("ended fixture board result cause identity message"));

    table.addBoard(board(2, fieldsOf("0xc0ffee000001", Given::New, "KX40-000123")));
    table.addBoard(board(3, fieldsOf("0xc0ffee000002", Given::Kept, "KX40-000124"), "Operation Failed!"));
    EXPECT_EQ(headers(table).join(QLatin1Char(' ')),
              QStringLiteral("ended fixture board result cause identity bdaddr serial label crc message"));
    ASSERT_EQ(table.rowCount(), 3);

    // Newest first; a kept value says so, a new one reads as the record has it.
    EXPECT_EQ(cell(table, 0, "bdaddr"), QStringLiteral("0xc0ffee000002 (kept)"));
    EXPECT_EQ(cell(table, 0, "identity"), QStringLiteral("0xc0ffee000002"));
    EXPECT_EQ(cell(table, 0, "serial"), QStringLiteral("KX40-000124"));
    EXPECT_EQ(cell(table, 0, "message"), QStringLiteral("Operation Failed!"));
    EXPECT_EQ(cell(table, 1, "bdaddr"), QStringLiteral("0xc0ffee000001"));
    EXPECT_EQ(cell(table, 1, "label"), QStringLiteral("HAL-000001"));
    EXPECT_EQ(cell(table, 1, "crc"), QStringLiteral("0x1a2b3c4d"));
    // The older board keeps its message in the message column, its field cells empty.
    EXPECT_EQ(cell(table, 2, "message"), QStringLiteral("Reading chip id is failed!"));
    EXPECT_EQ(cell(table, 2, "identity"), QStringLiteral("0xc0ffee000009"));
    EXPECT_EQ(cell(table, 2, "bdaddr"), QString());
    // Hovering says which word the record uses and the space.
    const int bdaddr = table.columnOf(QStringLiteral("bdaddr"));
    EXPECT_TRUE(table.item(0, bdaddr)->toolTip().contains(QStringLiteral("kept")));
    EXPECT_TRUE(table.item(0, bdaddr)->toolTip().contains(QStringLiteral("space mac")));
    EXPECT_TRUE(table.item(1, bdaddr)->toolTip().contains(QStringLiteral("new")));

    // A board with another set of fields (a name not seen yet, one left
    // out): its column comes before the message, the others' cells stay.
    table.addBoard(board(4, {{"serial", "KX40-000125", "serial", Given::Kept}, {"batch", "B7", "", Given::Derived}}));
    EXPECT_EQ(headers(table).join(QLatin1Char(' ')),
              QStringLiteral("ended fixture board result cause identity bdaddr serial label crc batch message"));
    EXPECT_EQ(cell(table, 0, "serial"), QStringLiteral("KX40-000125 (kept)"));
    EXPECT_EQ(cell(table, 0, "batch"), QStringLiteral("B7"));
    EXPECT_EQ(cell(table, 0, "bdaddr"), QString());
    EXPECT_EQ(cell(table, 1, "message"), QStringLiteral("Operation Failed!"));
    EXPECT_EQ(cell(table, 1, "batch"), QString());
    EXPECT_EQ(cell(table, 3, "message"), QStringLiteral("Reading chip id is failed!"));

    // A new station starts with no rows and no field columns.
    table.clearBoards();
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(headers(table).join(QLatin1Char(' ')), QStringLiteral("ended fixture board result cause identity message"));
    table.addBoard(board(5, {{"serial", "KX40-000126", "serial", Given::New}}));
    EXPECT_EQ(cell(table, 0, "serial"), QStringLiteral("KX40-000126"));
    EXPECT_EQ(table.columnOf(QStringLiteral("message")), 7);
}

TEST(LatestBoardsTable, KeepsTheLatestRowsOnly)
{
    LatestBoardsTable table;
    for (std::uint32_t n = 1; n <= kLatestBoardRows + 5; ++n)
        table.addBoard(board(n, {{"serial", "S" + std::to_string(n), "serial", Given::New}}));
    ASSERT_EQ(table.rowCount(), kLatestBoardRows);
    EXPECT_EQ(cell(table, 0, "serial"), QStringLiteral("S%1").arg(kLatestBoardRows + 5));
    EXPECT_EQ(cell(table, kLatestBoardRows - 1, "serial"), QStringLiteral("S6"));
}

TEST(FixtureTileFields, TheLastBoardsFieldsInTwoLinesAtMostInsteadOfItsIdentity)
{
    FixtureFeed feed("/dev/ttyUSB0", "CP2102");
    feed.runConnected();
    feed.boardEnded(board(1, fieldsOf("0xc0ffee000001", Given::Kept, "KX40-000123")));
    TileView view;
    std::vector<BoardRecord> ended;
    ASSERT_TRUE(feed.take(view, ended));
    ASSERT_EQ(view.lastFields.size(), 4u);
    EXPECT_EQ(view.lastIdentity, "0xc0ffee000001");

    FixtureTile tile(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("CP2102"));
    tile.show();
    tile.display(view);
    auto* fields = tile.findChild<QLabel*>(QStringLiteral("tileFields"));
    auto* identity = tile.findChild<QLabel*>(QStringLiteral("tileIdentity"));
    ASSERT_NE(fields, nullptr);
    EXPECT_TRUE(fields->isVisibleTo(&tile));
    EXPECT_FALSE(identity->isVisibleTo(&tile)) << "the identity is among the fields";
    EXPECT_EQ(fields->accessibleName(), QStringLiteral("Last fields of fixture /dev/ttyUSB0"));
    EXPECT_EQ(fields->toolTip(), QStringLiteral("bdaddr: 0xc0ffee000001 (kept)\nserial: KX40-000123 (new)\n"
                                                "label: HAL-000001\ncrc: 0x1a2b3c4d"));

    // Wide: one line, every field. Narrow: two lines, whole items each, the
    // rest elided. Very narrow: still two lines, never wider than the tile.
    struct Case {
        int width;
        QString shows;
    };
    const QString all = QStringLiteral("bdaddr 0xc0ffee000001 (kept)   serial KX40-000123   label HAL-000001   crc 0x1a2b3c4d");
    tile.resize(1200, tile.sizeHint().height());
    EXPECT_EQ(tile.fieldsText(), all);
    for (int width : {520, 330, 240}) {
        SCOPED_TRACE(width);
        tile.resize(width, tile.sizeHint().height());
        const QStringList lines = tile.fieldsText().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << tile.fieldsText().toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("bdaddr 0xc0ffee000001 (kept)")));
        EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)) || all.endsWith(lines[1])) << lines[1].toStdString();
        for (const QString& line : lines)
            EXPECT_LE(fields->fontMetrics().horizontalAdvance(line), fields->contentsRect().width());
        EXPECT_LE(tile.minimumSizeHint().width(), 240) << "the fields do not widen the tile";
    }

    // A board given no fields shows its identity again.
    BoardRecord plain = board(2, {});
    plain.identity = 0xC0FFEE000005u;
    plain.identityWidth = 6;
    feed.runConnected();
    feed.boardEnded(plain);
    ASSERT_TRUE(feed.take(view, ended));
    tile.display(view);
    EXPECT_FALSE(fields->isVisibleTo(&tile));
    EXPECT_TRUE(identity->isVisibleTo(&tile));
    EXPECT_EQ(identity->text(), QStringLiteral("last identity 0xc0ffee000005"));
}

TEST(BoardFieldsLine, NamesEachFieldWithItsValueAndMarksAKeptOne)
{
    EXPECT_EQ(boardFieldsLine({}), "");
    EXPECT_EQ(boardFieldsLine({{"serial", "KX40-1", "serial", Given::Kept}, {"crc", "0x12", "", Given::Derived}}),
              "serial KX40-1 (kept)   crc 0x12");
}

TEST(SpaceSummary, TheRecordsCountsForEachCounterField)
{
    QTemporaryDir dir;
    RecordLocation location;
    location.path = dir.filePath(QStringLiteral("r.sqlite")).toStdString();
    SqlRecordStore store(location);
    ASSERT_TRUE(store.open()) << store.errorString();
    auto counter = [](const char* name, unsigned width, std::uint64_t first, std::uint64_t last, const char* space) {
        BoardField f;
        f.name = name;
        f.kind = FieldKind::Counter;
        f.area = "nvds";
        f.width = width;
        f.space = space;
        f.pool.area = "nvds";
        f.pool.offset = width == 6 ? 0x10 : 0x20;
        f.pool.width = width;
        f.pool.first = first;
        f.pool.last = last;
        f.pool.space = space;
        return f;
    };
    const std::optional<BoardField> bdaddr = counter("bdaddr", 6, 0xC0FFEE000001u, 0xC0FFEE000064u, "mac");
    const std::optional<BoardField> serial = counter("serial", 4, 1, 10, "serial");
    for (std::uint32_t n = 1; n <= 3; ++n) {
        BoardRecord row = board(n, {});
        row.result = BoardResult::Started;
        const std::optional<std::int64_t> id = store.startBoard(row);
        ASSERT_TRUE(id);
        ASSERT_EQ(store.reserveIdentity(*id, bdaddr->pool).status, IdentityReservation::Status::Reserved);
        if (n == 1)
            ASSERT_EQ(store.reserveIdentity(*id, serial->pool).status, IdentityReservation::Status::Reserved);
    }
    // The window's summary says what the station's does.
    const auto spaces = readSpaceFacts(store, std::nullopt, {*bdaddr, *serial}, job::sha256);
    ASSERT_TRUE(spaces) << store.errorString();
    std::vector<std::string> texts;
    for (const IdentitySpaceFacts& s : *spaces)
        texts.push_back(identitySpaceText(s));
    EXPECT_EQ(texts, (std::vector<std::string>{"identity space mac: 3 given, 97 left in 0xc0ffee000001-0xc0ffee000064",
                                               "identity space serial: 1 given, 9 left in 0x00000001-0x0000000a"}));
}

}  // namespace
}  // namespace halyard
