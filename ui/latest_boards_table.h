// The station window's table of the latest boards, newest first: when each
// ended, its fixture, number, result, cause and identity, then one column per
// data field name (added as the boards shown bring new names, a kept value
// reading "(kept)" beside it), and the board's message last.
#pragma once

#include "production/board_record.h"

#include <QTableWidget>

namespace halyard {

// Rows of the latest boards' table.
inline constexpr int kLatestBoardRows = 200;

class LatestBoardsTable final : public QTableWidget {
public:
    explicit LatestBoardsTable(QWidget* parent = nullptr);

    // A row for the board on top; the oldest rows go beyond kLatestBoardRows.
    void addBoard(const BoardRecord& record);
    // No rows and no field columns: a new station's boards bring their own.
    void clearBoards();
    // The column headed `header` ("identity", a field's name); -1 when none.
    int columnOf(const QString& header) const;

private:
    int fieldColumn(const std::string& name);
    int messageColumn() const;

    int m_fieldColumns = 0;
};

}  // namespace halyard
