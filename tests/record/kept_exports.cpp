// Kept exports as this version writes them (kept_exports.h).
#include "tests/record/kept_exports.h"

#include "production/board_columns.h"

#include <QDir>

#include <fstream>
#include <sstream>

namespace halyard::test {

namespace {

// Rewrites exports kept from an earlier schema version into what the current columns give, by
// adding to each line the columns whose since is above that version. Both converters build their
// suffix once from boardColumns() and pass it through one line walker, which flags the first line
// as the header and ends each line with a newline, the last one included.
template <typename Line>
std::string eachLine(const std::string& text, Line line)
{
    std::string out;
    std::istringstream in(text);
    bool header = true;
    for (std::string each; std::getline(in, each); header = false)
        out += line(each, header) + "\n";
    return out;
}

}  // namespace

std::string keptCsvNow(const std::string& keptCsv, int version)
{
    std::string names, empty;
    for (const BoardColumn& column : boardColumns())
        if (column.since > version && !column.csvName.empty()) {
            names += "," + std::string(column.csvName);
            // What a board of an earlier version holds there: nothing, or
            // what the column says of every board before it ("none").
            const FieldValue value = column.shown(BoardRecord{});
            empty += "," + (value.kind == FieldValue::Kind::Text ? value.text : std::string());
        }
    // Each added column brings its own leading comma, so header and rows stay aligned: two new
    // columns a and b without text values add ",a,b" to the header and ",," to each row.
    return eachLine(keptCsv, [&](const std::string& line, bool header) { return line + (header ? names : empty); });
}

std::string keptJsonlNow(const std::string& keptJsonl, int version)
{
    std::string nulls;
    for (const BoardColumn& column : boardColumns())
        if (column.since > version && !column.jsonName.empty())
            nulls += ",\"" + std::string(column.jsonName) + "\":" + [&] {
                const FieldValue value = column.shown(BoardRecord{});
                return value.kind == FieldValue::Kind::Text ? "\"" + value.text + "\"" : std::string("null");
            }();
    return eachLine(keptJsonl, [&](const std::string& line, bool) {
        // The closing brace is cut off and put back after the new members: {"x":1} with ,"y":null
        // becomes {"x":1,"y":null}. A line must therefore end in its brace, with no blank after
        // it.
        return line.substr(0, line.size() - 1) + nulls + "}";
    });
}

std::string fixturePath(const char* name)
{
    return QDir(QStringLiteral(HALYARD_RECORD_FIXTURES)).filePath(QString::fromLatin1(name)).toStdString();
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace halyard::test
