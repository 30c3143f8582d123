// CSV, JSON Lines and the values given twice of the production record.
#include "production/record_export.h"

#include "production/board_columns.h"
#include "production/text_table.h"
#include "production/utc_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace halyard {

namespace {

// Appends the text as a quoted JSON string. `plain` marks where the run not yet copied begins: for
// a"b the loop copies a when it meets the quote, writes \" and sets `plain` past it, and the
// append after the loop adds b. Bytes from 0x80 up pass through unchanged, so the output is valid
// UTF-8 only if the input is.
void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    // Plain characters go in runs; only what JSON must escape goes one by one.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up as negative
        // and escape them as control characters.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
        }
    }
    // Copies what follows the last escape, or the whole text when nothing was escaped. If the text
    // ends in an escape, `plain` equals its size and this adds nothing.
    out.append(text, plain, text.size() - plain);
    out += '"';
}

// A field as RFC 4180 writes it, appended.
void appendCsvField(std::string& out, std::string_view text)
{
    // One pass over the text (find_first_of would search the four
    // characters for each of its characters).
    bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
    for (std::size_t i = 0; !quote && i < text.size(); ++i)
        quote = text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n';
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    // Each quote is written twice inside the enclosing pair, so a"b becomes "a""b".
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string csvField(std::string_view text)
{
    std::string out;
    appendCsvField(out, text);
    return out;
}

// The run's own duration wins even when both times are there. The times count only if both parse;
// one alone gives no duration.
std::string recordSeconds(const BoardRecord& record)
{
    std::optional<std::int64_t> ms;
    if (record.totalMs) {
        ms = *record.totalMs;
    } else if (const auto start = parseUtcText(record.startedUtc), end = parseUtcText(record.endedUtc); start && end) {
        ms = *end - *start;
    }
    // An unknown duration stays empty, so it can't be mistaken for a run of 0.000 seconds.
    if (!ms)
        return {};
    const long long whole = std::llabs(*ms);
    // The sign is written apart from the digits, because -500 / 1000 is 0 and would lose it: -500
    // ms gives "-0.500". The three zeros only hold the places that the next lines overwrite.
    std::string text = (*ms < 0 ? "-" : "") + std::to_string(whole / 1000) + ".000";
    const long long fraction = whole % 1000;
    // For 12045 ms the fraction is 45, so the digits are 0, 4 and 5 and the text reads "12.045".
    text[text.size() - 3] = static_cast<char>('0' + fraction / 100);
    text[text.size() - 2] = static_cast<char>('0' + fraction / 10 % 10);
    text[text.size() - 1] = static_cast<char>('0' + fraction % 10);
    return text;
}

// Skips columns without a CSV name by the same test as recordCsvLine; the two must keep to it, or
// values land under the wrong heading.
std::string recordCsvHeader()
{
    std::string header;
    for (const BoardColumn& column : boardColumns())
        if (!column.csvName.empty())
            header += (header.empty() ? "" : ",") + std::string(column.csvName);
    return header;
}

std::string recordCsvLine(const BoardRecord& record)
{
    std::string line;
    line.reserve(256);
    // A flag rather than a test for an empty line: when the first column has no value the line is
    // still empty, yet the next column needs its comma.
    bool first = true;
    for (const BoardColumn& column : boardColumns()) {
        if (column.csvName.empty())
            continue;
        if (!first)
            line += ',';
        first = false;
        const FieldValue value = column.shown(record);
        // Only text can need quoting. A value that is neither text nor integer adds nothing
        // between its commas, which keeps the later columns in place.
        if (value.kind == FieldValue::Kind::Text)
            appendCsvField(line, value.text);
        else if (value.kind == FieldValue::Kind::Integer)
            line += std::to_string(value.integer);
    }
    return line;
}

namespace {

// Returns the first field of that name, or null. The pointer goes into the record's own list, so
// it holds only while that list is unchanged.
const BoardFieldValue* fieldNamed(const BoardRecord& record, const std::string& name)
{
    for (const BoardFieldValue& field : record.fields)
        if (field.field == name)
            return &field;
    return nullptr;
}


}  // namespace

std::string recordCsvHeader(const std::vector<std::string>& fieldNames)
{
    std::string header = kRecordCsvHeader;
    for (const std::string& name : fieldNames) {
        header += ',';
        appendCsvField(header, name);
        header += ',';
        // The suffix is added before quoting, so a name such as a,b gives "a,b_given" with the
        // quotes around the whole.
        appendCsvField(header, name + "_given");
    }
    return header;
}

std::string recordCsvLine(const BoardRecord& record, const std::vector<std::string>& fieldNames)
{
    std::string line = recordCsvLine(record);
    for (const std::string& name : fieldNames) {
        line += ',';
        if (const BoardFieldValue* field = fieldNamed(record, name)) {
            appendCsvField(line, field->value);
            line += ',';
            line += fieldGivenName(field->given);
        } else {
            // With the comma above this leaves two empty cells, matching the two header columns
            // each name has.
            line += ',';
        }
    }
    return line;
}

// Searches the list itself instead of using a set, which keeps the order of first appearance; the
// cost grows with the number of distinct names.
std::vector<std::string> recordFieldNames(const std::vector<BoardRecord>& records)
{
    std::vector<std::string> names;
    for (const BoardRecord& record : records)
        for (const BoardFieldValue& field : record.fields)
            if (std::find(names.begin(), names.end(), field.field) == names.end())
                names.push_back(field.field);
    return names;
}

std::string recordsCsv(const std::vector<BoardRecord>& records)
{
    // The names are gathered over all records before any line is written, so every line has the
    // same columns. Without records only the header line comes out.
    const std::vector<std::string> names = recordFieldNames(records);
    std::string out = recordCsvHeader(names) + "\n";
    for (const BoardRecord& record : records)
        out += recordCsvLine(record, names) + "\n";
    return out;
}

namespace {

// Each JSON column's key as the objects write it, made once: "\"name\":".
const std::vector<std::string>& jsonKeys()
{
    // Built on the first call and kept for the life of the program; C++ makes this initialization
    // safe between threads.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all;
        for (const BoardColumn& column : boardColumns()) {
            std::string key;
            if (!column.jsonName.empty()) {
                appendJsonString(key, column.jsonName);
                key += ':';
            }
            // A column without a JSON name still gets an empty entry, so that position n here is
            // column n of boardColumns().
            all.push_back(std::move(key));
        }
        return all;
    }();
    return keys;
}

}  // namespace

std::string recordJson(const BoardRecord& record)
{
    std::string json = "{";
    json.reserve(512);
    const std::vector<std::string>& keys = jsonKeys();
    std::size_t index = 0;
    for (const BoardColumn& column : boardColumns()) {
        // The index moves on before the skip below; otherwise every key after a skipped column
        // would go with the wrong value.
        const std::string& key = keys[index++];
        if (column.jsonName.empty())
            continue;
        // Anything beyond the opening brace means a member is already there, since each member
        // writes at least its key.
        if (json.size() > 1)
            json += ',';
        json += key;
        const FieldValue value = column.shown(record);
        if (value.kind == FieldValue::Kind::Text)
            appendJsonString(json, value.text);
        else if (value.kind == FieldValue::Kind::Integer)
            json += std::to_string(value.integer);
        else
            json += "null";
    }
    json += '}';
    return json;
}

std::string recordJson(const BoardRecord& record, const std::vector<std::string>& fieldNames)
{
    std::string json = recordJson(record);
    // Takes off the closing brace so the data fields join the same object; it is put back at the
    // end. The commas below rely on the fixed columns having written at least one member.
    json.pop_back();
    for (const std::string& name : fieldNames) {
        const BoardFieldValue* field = fieldNamed(record, name);
        json += ',';
        appendJsonString(json, name);
        json += ':';
        if (field)
            appendJsonString(json, field->value);
        else
            json += "null";
        json += ',';
        appendJsonString(json, name + "_given");
        json += ':';
        // null here means the board lacks the field, while a field it does have writes a string,
        // even if that is empty.
        if (field)
            appendJsonString(json, fieldGivenName(field->given));
        else
            json += "null";
    }
    json += '}';
    return json;
}

std::string recordsJsonl(const std::vector<BoardRecord>& records)
{
    // One list of names for all records gives every object the same keys, with null where a board
    // lacks a field.
    const std::vector<std::string> names = recordFieldNames(records);
    std::string out;
    for (const BoardRecord& record : records)
        out += recordJson(record, names) + "\n";
    return out;
}

std::string identityDuplicatesTable(const std::vector<IdentityDuplicate>& duplicates)
{
    if (duplicates.empty())
        return {};
    // The first row is the heading, and its length is the column count passed to alignedTable, so
    // each row below must have the same eight cells.
    std::vector<std::vector<std::string>> rows{
        {"space", "value", "id", "station", "port", "board", "result", "started_utc"}};
    for (const IdentityDuplicate& duplicate : duplicates)
        for (const BoardRecord& board : duplicate.boards)
            rows.push_back({duplicate.space, hexText(duplicate.value, 2 * duplicate.width), std::to_string(board.id),
                            board.station, board.port, std::to_string(board.board), boardResultName(board.result),
                            board.startedUtc});
    return alignedTable(rows, rows.front().size());
}

}  // namespace halyard
