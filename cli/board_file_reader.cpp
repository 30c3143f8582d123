// Reading an export file row by row (board_file_reader.h).
#include "cli/board_file_reader.h"

#include "cli/board_fields.h"
#include "production/board_columns.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <filesystem>

namespace halyard::cli {

// The file's bytes through a buffer of a few pages, with the line each is on.
class BoardFileReader::Bytes {
public:
    explicit Bytes(const std::string& path) : m_path(path), m_file(QFile::decodeName(path.c_str())) {}

    // False with the reason in `error`. The folder test takes an error_code, so it does not throw:
    // a path it cannot examine counts as no folder and gets its message from the open below.
    bool open(std::string& error)
    {
        std::error_code ec;
        if (std::filesystem::is_directory(m_path, ec)) {
            error = "it is a folder";
            return false;
        }
        if (!m_file.open(QIODevice::ReadOnly)) {
            error = m_file.errorString().toStdString();
            return false;
        }
        return true;
    }

    // The byte `ahead` places on; -1 at the end of the file (or when it
    // cannot be read on: failed()).
    int peek(std::size_t ahead = 0)
    {
        // Looking `ahead` places on needs ahead + 1 bytes in the buffer. fill() may move the read
        // position to 0, so the index is worked out only after it has run.
        if (m_pos + ahead >= m_buffer.size() && !fill(ahead + 1))
            return -1;
        // Through unsigned char, so that a byte 0xff comes back as 255 and not as the -1 that
        // means the end.
        return static_cast<unsigned char>(m_buffer[m_pos + ahead]);
    }

    int get()
    {
        const int c = peek();
        if (c < 0)
            return c;
        ++m_pos;
        // Counted once the line feed is taken, so line() is the line of the next unread byte. A
        // carriage return alone starts no new line.
        if (c == '\n')
            ++m_line;
        return c;
    }

    std::uint64_t line() const { return m_line; }
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    // At least `count` bytes from the read position; false at the end.
    bool fill(std::size_t count)
    {
        constexpr qint64 kChunk = 64 * 1024;
        // Drops the bytes already read, so the buffer holds just the unread ones and grows only as
        // far as someone looks ahead.
        if (m_pos > 0) {
            m_buffer.erase(0, m_pos);
            m_pos = 0;
        }
        while (m_buffer.size() < count) {
            if (m_end || failed())
                return false;
            const std::size_t had = m_buffer.size();
            m_buffer.resize(had + kChunk);
            const qint64 read = m_file.read(m_buffer.data() + had, kChunk);
            // Cut back to what really arrived, with an error's -1 taken as no bytes. A short read
            // is no end: the loop asks again until it has `count` bytes, gets 0 or fails.
            m_buffer.resize(had + static_cast<std::size_t>(std::max<qint64>(read, 0)));
            if (read < 0)
                m_error = m_file.errorString().toStdString();
            else if (read == 0)
                m_end = true;
        }
        return true;
    }

    std::string m_path;
    QFile m_file;
    std::string m_buffer;
    std::size_t m_pos = 0;
    bool m_end = false;
    // Stays set once a read has failed: fill() then reads no more, and peek() and get() give -1 as
    // soon as the buffered bytes are used up.
    std::string m_error;
    std::uint64_t m_line = 1;
};

namespace {

// Takes an int so that peek()'s -1 can be passed as it is; it is not blank, which ends the search
// in open() at the end of the file.
bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text states the limit in words, so it has to change together with kMaxBoardRowBytes.
const std::string kTooLong = "a row of more than 1 MiB, which no export writes";

}  // namespace

BoardFileReader::BoardFileReader(std::string path) : m_path(std::move(path)) {}

// Defined here, where Bytes is a complete type, as the unique_ptr needs to delete it.
BoardFileReader::~BoardFileReader() = default;

bool BoardFileReader::open()
{
    m_bytes = std::make_unique<Bytes>(m_path);
    if (!m_bytes->open(m_error))
        return false;
    // A byte order mark, as some editors write one.
    if (m_bytes->peek(0) == 0xef && m_bytes->peek(1) == 0xbb && m_bytes->peek(2) == 0xbf)
        for (int i = 0; i < 3; ++i)
            m_bytes->get();
    // The blanks are only peeked at, not taken: the row readers meet them again and their lines
    // still count. The limit keeps a file of endless blanks from being pulled into the buffer
    // whole.
    std::size_t ahead = 0;
    while (ahead < kMaxBoardRowBytes && isBlank(m_bytes->peek(ahead)))
        ++ahead;
    const int first = m_bytes->peek(ahead);
    m_format = first == '{' ? Format::JsonLines : Format::Csv;
    // Nothing but blanks: the JSON Lines of no board (a CSV has its header).
    m_stopped = first < 0 && ahead < kMaxBoardRowBytes;
    // The format is Csv here, since -1 is not '{'. With the header marked as read, nextCsv() goes
    // straight to its stopped check and returns End; otherwise a file of two spaces would be
    // refused for an unknown column.
    m_headerRead = m_stopped;
    if (m_bytes->failed()) {
        m_error = m_bytes->error();
        return false;
    }
    return true;
}

// For a problem of one row: m_stopped is left as it is, so the next call can go on with the row
// after it.
BoardFileReader::Next BoardFileReader::bad(std::string problem)
{
    m_problem = std::move(problem);
    return Next::Bad;
}

BoardFileReader::Next BoardFileReader::next(BoardRecord& board)
{
    // Has to be empty before a row is read: nextCsv() tells the end of the file from a bad row by
    // whether csvRow() left a problem here.
    m_problem.clear();
    if (!m_bytes)
        return Next::Failed;
    const Next next = m_format == Format::Csv ? nextCsv(board) : nextJson(board);
    // The row readers take a failed read for the end of the file and may have made a row of what
    // came before it. This check overrides their answer, so a row cut short that way is not
    // reported as a board.
    if (m_bytes->failed()) {
        m_error = m_bytes->error();
        return Next::Failed;
    }
    return next;
}

// Call it only when the character just read is not the line feed itself, or the whole next row is
// skipped as well.
void BoardFileReader::skipToLineEnd()
{
    for (int c = m_bytes->get(); c >= 0 && c != '\n'; c = m_bytes->get()) {
    }
}

// One row's fields with the quoting undone. Nothing means the end of the file when m_problem is
// empty, a bad row when it is set, or a failed read, which next() sorts out.
std::optional<std::vector<std::string>> BoardFileReader::csvRow()
{
    Bytes& in = *m_bytes;
    // Lines with nothing on them are no rows.
    for (;;) {
        if (in.peek() == '\n')
            in.get();
        else if (in.peek() == '\r' && in.peek(1) == '\n')
            in.get(), in.get();
        else
            break;
    }
    if (in.peek() < 0)
        return std::nullopt;
    // Noted before the first field, because a quoted field may hold line breaks and the row may
    // end lines further down.
    m_rowLine = in.line();

    // QuoteSeen is a quote met inside a quoted field, which the next character explains. In
    // "a""b",c the second quote leads there, the third makes it a literal quote and returns to
    // Quoted, and the one before the comma closes the field as a"b.
    enum class State { FieldStart, Plain, Quoted, QuoteSeen };
    State state = State::FieldStart;
    std::vector<std::string> fields;
    fields.reserve(std::max<std::size_t>(m_header.size(), 8));
    std::string field;
    std::size_t size = 0;
    for (;;) {
        const int c = in.get();
        if (c < 0) {
            if (in.failed())
                return std::nullopt;
            if (state == State::Quoted) {
                m_problem = "a quoted field is not closed";
                m_stopped = true;
                return std::nullopt;
            }
            // The last row needs no line feed: a file ending in "a,b" gives two fields, one ending
            // in "a," gives "a" and an empty one.
            fields.push_back(std::move(field));
            return fields;
        }
        // Counts the bytes as read, with quotes, commas and line ends, so the limit holds for the
        // row and not for each field.
        if (++size > kMaxBoardRowBytes) {
            m_problem = kTooLong;
            m_stopped = true;  // where the next row starts is anyone's guess
            return std::nullopt;
        }
        // A carriage return right before a line feed belongs to the line end and is dropped
        // outside quotes. Alone it is kept as text in a plain field, but is refused after a
        // closing quote.
        const bool lineEndCr = c == '\r' && in.peek() == '\n';
        switch (state) {
        case State::FieldStart:
            if (c == '"') {
                state = State::Quoted;
                break;
            }
            // The character is handled as a plain field's first, so a comma or line end here
            // yields an empty field.
            state = State::Plain;
            [[fallthrough]];
        case State::Plain:
            if (c == ',') {
                fields.push_back(std::move(field));
                field.clear();
                state = State::FieldStart;
            } else if (c == '\n') {
                fields.push_back(std::move(field));
                return fields;
            } else if (c == '"') {
                m_problem = "a quote in a field that does not start with one";
                skipToLineEnd();
                return std::nullopt;
            } else if (!lineEndCr) {
                field += static_cast<char>(c);
            }
            break;
        case State::Quoted:
            // Commas and line breaks are text in here; only a quote can lead out.
            if (c == '"')
                state = State::QuoteSeen;
            else
                field += static_cast<char>(c);
            break;
        case State::QuoteSeen:
            if (c == '"') {
                field += '"';
                state = State::Quoted;
            } else if (c == ',') {
                fields.push_back(std::move(field));
                field.clear();
                state = State::FieldStart;
            } else if (c == '\n') {
                fields.push_back(std::move(field));
                return fields;
            } else if (!lineEndCr) {
                m_problem = "a character after a quoted field's closing quote";
                skipToLineEnd();
                return std::nullopt;
            }
            break;
        }
    }
}

bool BoardFileReader::readHeader()
{
    const std::optional<std::vector<std::string>> names = csvRow();
    if (!names)
        return false;
    std::string problems;
    // Problems are collected rather than returned one at a time, so a single message names all
    // that is wrong with the names.
    auto add = [&problems](const std::string& problem) { problems += (problems.empty() ? "" : "; ") + problem; };
    std::vector<bool> given(boardColumns().size(), false);
    // A name no column has is a data field's, with its NAME_given after it.
    std::vector<bool> ofField(names->size(), false);
    // A pair counts only when NAME_given stands directly after NAME, as in "lot,lot_given". Pairs
    // are found before the loop below, which would otherwise call both names unknown.
    for (std::size_t i = 0; i + 1 < names->size(); ++i)
        if (!boardColumnNamed((*names)[i]))
            if (const auto field = fieldOfColumns((*names)[i], (*names)[i + 1])) {
                m_fieldColumns.push_back(FieldColumns{*field, i, i + 1});
                ofField[i] = ofField[i + 1] = true;
            }
    for (std::size_t at = 0; at < names->size(); ++at) {
        const std::string& name = (*names)[at];
        const std::optional<std::size_t> column = boardColumnNamed(name);
        if (ofField[at])
            ;
        else if (!column)
            add(name.empty() ? "a column without a name" : "unknown column '" + name + "'");
        else if (given[*column])
            add("column '" + name + "' is given twice");
        else
            given[*column] = true;
        // One entry for each place in the row, empty for a data field's, so that a row's field i
        // always belongs to m_header[i].
        m_header.push_back(column);
    }
    for (std::size_t i = 0; i < given.size(); ++i)
        if (isRequiredColumn(i) && !given[i])
            add("no column " + std::string(boardColumns()[i].csvName));
    if (problems.empty())
        return true;
    m_problem = "the header: " + problems;
    m_stopped = true;  // no row can be read without it
    return false;
}

BoardFileReader::Next BoardFileReader::nextCsv(BoardRecord& board)
{
    if (!m_headerRead) {
        // Set before the attempt, so the header is tried once even when it is bad. Its problem is
        // reported as the Bad of the first call.
        m_headerRead = true;
        if (!readHeader())
            return m_problem.empty() ? Next::End : Next::Bad;
    }
    if (m_stopped)
        return Next::End;
    std::optional<std::vector<std::string>> row = csvRow();
    if (!row)
        return m_problem.empty() ? Next::End : Next::Bad;
    // Checked before anything is indexed: the loop below uses m_header[i] for each field, and the
    // data fields use the places noted from the header.
    if (row->size() != m_header.size())
        return bad(std::to_string(row->size()) + (row->size() == 1 ? " field" : " fields") + " where the header has " +
                   std::to_string(m_header.size()));
    std::vector<FieldText> fields(boardColumns().size());
    // An empty field stays null, and so does a quoted empty one, as csvRow() does not tell them
    // apart. Texts are moved out of the row only for the table's columns; the data fields' texts
    // are still there for the loop further down.
    for (std::size_t i = 0; i < row->size(); ++i)
        if (m_header[i] && !(*row)[i].empty())
            fields[*m_header[i]] = FieldText::of(std::move((*row)[i]));
    if (std::string problem = boardFromFields(fields, board); !problem.empty())
        return bad(std::move(problem));
    // After boardFromFields(), which resets the board, and whose identity decides the space of a
    // counter's value. A problem here leaves the board partly filled, so use it only on
    // Next::Board.
    for (const FieldColumns& field : m_fieldColumns) {
        auto text = [&](std::size_t at) {
            return (*row)[at].empty() ? FieldText::null() : FieldText::of((*row)[at]);
        };
        if (std::string problem = addBoardFieldValue(board, field.name, text(field.value), text(field.given));
            !problem.empty())
            return bad(std::move(problem));
    }
    return Next::Board;
}

BoardFileReader::Next BoardFileReader::nextJson(BoardRecord& board)
{
    if (m_stopped)
        return Next::End;
    Bytes& in = *m_bytes;
    std::string line;
    for (;;) {
        if (in.peek() < 0)
            return Next::End;
        m_rowLine = in.line();
        line.clear();
        bool tooLong = false;
        for (int c = in.get(); c >= 0 && c != '\n'; c = in.get()) {
            // A row that is too long is read to its end but not kept. Reading can go on with the
            // next line, unlike in CSV, because JSON allows no raw line break within a string.
            if (line.size() < kMaxBoardRowBytes)
                line += static_cast<char>(c);
            else
                tooLong = true;
        }
        if (tooLong)
            return bad(kTooLong);
        if (!std::all_of(line.begin(), line.end(), [](char c) { return isBlank(static_cast<unsigned char>(c)); }))
            break;
    }

    QJsonParseError error;
    // fromRawData() does not copy the bytes, so `line` must stay alive and unchanged while the
    // array is in use. The parser's offset counts from 0, the message from 1.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError)
        return bad("not JSON: " + error.errorString().toStdString() + " at character " +
                   std::to_string(error.offset + 1));
    if (!document.isObject())
        return bad("a JSON value that is not an object");
    const QJsonObject object = document.object();
    std::vector<FieldText> fields(boardColumns().size());
    std::vector<std::string> dataFields;  // keys no column has, with their KEY_given
    auto fieldText = [](const QJsonValue& value) {
        return value.isString() ? FieldText::of(value.toString().toStdString())
               : value.isDouble() ? FieldText::of(value.toDouble())
                                  : FieldText::null();
    };
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string key = it.key().toStdString();
        const std::optional<std::size_t> column = boardColumnNamed(key);
        // The pair is found by key, wherever the two stand in the object. Its values wait until
        // the board has been filled.
        if (!column && object.contains(it.key() + QStringLiteral("_given"))) {
            dataFields.push_back(key);
            continue;
        }
        // The other half of a pair: "lot_given" less its 6 last characters is "lot", which takes
        // both values along. Without a "lot", or when the shorter name is a column's, the key is
        // refused as unknown.
        if (!column && key.ends_with("_given") &&
            object.contains(QString::fromStdString(key.substr(0, key.size() - 6))) &&
            !boardColumnNamed(key.substr(0, key.size() - 6)))
            continue;
        if (!column)
            return bad("unknown key '" + key + "'");
        const QJsonValue value = it.value();
        if (value.isString())
            fields[*column] = FieldText::of(value.toString().toStdString());
        else if (value.isDouble())
            fields[*column] = FieldText::of(value.toDouble());
        else if (!value.isNull())
            return bad(key + " is neither a text, a number nor null");
    }
    if (std::string problem = boardFromFields(fields, board); !problem.empty())
        return bad(std::move(problem));
    // As with CSV, only once the board's identity is known.
    for (const std::string& key : dataFields) {
        const QString name = QString::fromStdString(key);
        if (std::string problem = addBoardFieldValue(board, key, fieldText(object.value(name)),
                                                     fieldText(object.value(name + QStringLiteral("_given"))));
            !problem.empty())
            return bad(std::move(problem));
    }
    return Next::Board;
}

}  // namespace halyard::cli
