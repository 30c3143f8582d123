// Reads a list field's file: one value a line, or one column of a CSV file
// with a header row (RFC 4180 quoting). Every value is checked as the field
// writes it, and each refusal names the file and the line.
#include "production/board_field.h"

#include "production/identity.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace halyard {
namespace {

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// One value of the list with the line it starts on.
struct ListEntry {
    std::string value;
    std::size_t line = 0;
};

std::vector<ListEntry> readLines(const std::string& content)
{
    std::vector<ListEntry> entries;
    std::size_t start = 0;
    for (std::size_t line = 1; start <= content.size(); ++line) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string text = content.substr(start, end - start);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        text = trimmed(text);
        if (!text.empty())
            entries.push_back({text, line});
        start = end + 1;
    }
    return entries;
}

// A CSV record: its fields and the line it starts on.
struct CsvRecord {
    std::vector<std::string> fields;
    std::size_t line = 0;
};

bool readCsv(const std::string& content, const std::string& file, std::vector<CsvRecord>& records, std::string& error)
{
    std::size_t i = 0;
    std::size_t line = 1;
    while (i < content.size()) {
        CsvRecord record;
        record.line = line;
        for (;;) {
            std::string field;
            std::size_t j = i;
            while (j < content.size() && (content[j] == ' ' || content[j] == '\t'))
                ++j;
            if (j < content.size() && content[j] == '"') {
                i = j + 1;
                bool closed = false;
                while (i < content.size()) {
                    const char c = content[i++];
                    if (c == '"') {
                        if (i < content.size() && content[i] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    if (c == '\n')
                        ++line;
                    field += c;
                }
                if (!closed) {
                    error = file + ":" + std::to_string(record.line) + ": a double quote is not closed";
                    return false;
                }
                while (i < content.size() && (content[i] == ' ' || content[i] == '\t'))
                    ++i;
                if (i < content.size() && content[i] != ',' && content[i] != '\n' && content[i] != '\r') {
                    error = file + ":" + std::to_string(line) + ": text after a closing double quote";
                    return false;
                }
            } else {
                while (i < content.size() && content[i] != ',' && content[i] != '\n') {
                    if (content[i] == '"') {
                        error = file + ":" + std::to_string(line) +
                                ": a double quote inside a value that does not start with one";
                        return false;
                    }
                    field += content[i++];
                }
                if (!field.empty() && field.back() == '\r')
                    field.pop_back();
                field = trimmed(field);
            }
            record.fields.push_back(std::move(field));
            if (i < content.size() && content[i] == '\r')
                ++i;
            if (i < content.size() && content[i] == ',') {
                ++i;
                continue;
            }
            if (i < content.size() && content[i] == '\n') {
                ++i;
                ++line;
            }
            break;
        }
        const bool blank = std::all_of(record.fields.begin(), record.fields.end(),
                                       [](const std::string& f) { return f.empty(); });
        if (!blank)
            records.push_back(std::move(record));
    }
    return true;
}

bool readColumn(const std::string& content, const BoardField& field, std::vector<ListEntry>& entries,
                std::string& error)
{
    std::vector<CsvRecord> records;
    if (!readCsv(content, field.listFile, records, error))
        return false;
    if (records.empty()) {
        error = field.listFile + ": the list holds no values (not even a header row)";
        return false;
    }
    const std::vector<std::string>& header = records.front().fields;
    const auto column = std::find(header.begin(), header.end(), field.listColumn);
    if (column == header.end()) {
        std::string names;
        for (const std::string& name : header)
            names += (names.empty() ? "" : ", ") + name;
        error = field.listFile + ":" + std::to_string(records.front().line) + ": the header has no column '" +
                field.listColumn + "' (it has " + names + ")";
        return false;
    }
    const std::size_t index = static_cast<std::size_t>(column - header.begin());
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        if (index >= record.fields.size() || record.fields[index].empty()) {
            error = field.listFile + ":" + std::to_string(record.line) + ": the row has no value in column '" +
                    field.listColumn + "'";
            return false;
        }
        entries.push_back({record.fields[index], record.line});
    }
    return true;
}

bool fitsWidth(std::uint64_t value, unsigned width)
{
    return width >= 8 || value < (std::uint64_t{1} << (8 * width));
}

char hexDigit(unsigned value)
{
    return "0123456789ABCDEF"[value & 0xf];
}

}  // namespace

bool readFieldList(BoardField& field, std::string& error)
{
    field.listValues.clear();
    field.listNumbersRead.clear();
    std::ifstream in(field.listFile, std::ios::binary);
    if (!in) {
        error = field.listFile + ": the list file cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = field.listFile + ": the list file cannot be read";
        return false;
    }
    if (content.starts_with("\xEF\xBB\xBF"))  // a spreadsheet's byte order mark
        content.erase(0, 3);

    std::vector<ListEntry> entries;
    if (field.listColumn.empty())
        entries = readLines(content);
    else if (!readColumn(content, field, entries, error))
        return false;
    if (entries.empty()) {
        error = field.listFile + ": the list holds no values";
        return false;
    }

    std::map<std::string, std::size_t> seenText;
    std::map<std::uint64_t, std::size_t> seenNumber;
    std::vector<std::string> values;
    std::vector<std::uint64_t> numbers;
    for (const ListEntry& entry : entries) {
        const std::string where = field.listFile + ":" + std::to_string(entry.line) + ": ";
        std::size_t firstLine = 0;
        if (field.listNumbers) {
            const auto number = parseIdentityValue(entry.value);
            if (!number) {
                error = where + entry.value +
                        " is not a number (decimal, 0x hexadecimal or bytes like C0:FF:EE:00:00:01)";
                return false;
            }
            if (!fitsWidth(*number, field.width)) {
                error = where + entry.value + " does not fit in " + std::to_string(field.width) +
                        (field.width == 1 ? " byte" : " bytes");
                return false;
            }
            if (const auto seen = seenNumber.find(*number); seen != seenNumber.end())
                firstLine = seen->second;
            else
                seenNumber.emplace(*number, entry.line);
            numbers.push_back(*number);
        } else {
            for (const char c : entry.value) {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte > 0x7e) {
                    error = where + "'" + entry.value + "' holds a byte that is not printable ASCII (0x" +
                            hexDigit(byte >> 4) + hexDigit(byte) + ")";
                    return false;
                }
                if (byte == field.pad) {
                    error = where + "'" + entry.value + "' holds the pad byte 0x" + hexDigit(byte >> 4) +
                            hexDigit(byte) + ", which ends the value on the board";
                    return false;
                }
            }
            if (entry.value.size() > field.width) {
                error = where + entry.value + " is " + std::to_string(entry.value.size()) +
                        " characters, more than the field's " + std::to_string(field.width) +
                        (field.width == 1 ? " byte" : " bytes");
                return false;
            }
            if (const auto seen = seenText.find(entry.value); seen != seenText.end())
                firstLine = seen->second;
            else
                seenText.emplace(entry.value, entry.line);
        }
        if (firstLine != 0) {
            error = where + entry.value + " is given twice (first on line " + std::to_string(firstLine) + ")";
            return false;
        }
        values.push_back(entry.value);
    }
    field.listValues = std::move(values);
    field.listNumbersRead = std::move(numbers);
    return true;
}

}  // namespace halyard
