// The boards of an export file, read one row at a time (memory bounded by
// the longest row, whatever the file's size): the export's CSV (RFC 4180,
// its header naming the columns, quoted fields that may hold commas, quotes
// and line ends) or its JSON Lines (one object a line), told apart by
// content: a file whose first non-blank character is '{' is JSON Lines.
// Columns are matched by their names in the column table (board_fields.h),
// in any order; every row is checked, and a bad one says why and at which
// line it starts (1-based, the CSV's header being line 1).
#pragma once

#include "production/board_record.h"

#include <QFile>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halyard::cli {

// The longest row read: beyond it a file is not an export (a quote never closed).
inline constexpr std::size_t kMaxBoardRowBytes = 1 << 20;

class BoardFileReader {
public:
    enum class Format { Csv, JsonLines };
    enum class Next {
        Board,   // `board` holds the row's board
        Bad,     // the row at line() is refused: problem() says why
        End,     // no more rows
        Failed,  // the file could not be read on: error() says why
    };

    explicit BoardFileReader(std::string path);
    ~BoardFileReader();
    BoardFileReader(const BoardFileReader&) = delete;
    BoardFileReader& operator=(const BoardFileReader&) = delete;

    // Opens the file and reads its format; false when it cannot be read
    // (error()).
    bool open();
    Format format() const { return m_format; }

    Next next(BoardRecord& board);
    // The line the row last read starts at.
    std::uint64_t line() const { return m_rowLine; }
    const std::string& problem() const { return m_problem; }
    const std::string& error() const { return m_error; }

private:
    class Bytes;
    Next bad(std::string problem);
    Next nextCsv(BoardRecord& board);
    Next nextJson(BoardRecord& board);
    // One CSV row's fields; nothing at the end of the file (or on a failure
    // or a bad row: then m_problem or m_error is set).
    std::optional<std::vector<std::string>> csvRow();
    bool readHeader();
    void skipToLineEnd();

    std::string m_path;
    std::unique_ptr<Bytes> m_bytes;
    Format m_format = Format::Csv;
    // The CSV's fields by position: the column each is (nothing: ignored).
    std::vector<std::optional<std::size_t>> m_header;
    // The data fields' columns (NAME, NAME_given) by their places in the header.
    struct FieldColumns {
        std::string name;
        std::size_t value = 0;
        std::size_t given = 0;
    };
    std::vector<FieldColumns> m_fieldColumns;
    bool m_headerRead = false;
    bool m_stopped = false;  // a row that leaves the rest unreadable (a quote never closed)
    std::uint64_t m_rowLine = 0;
    std::string m_problem;
    std::string m_error;
};

}  // namespace halyard::cli
