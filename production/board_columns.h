// The board record's columns, once: for each, its name and SQL type in the
// record, how its value is taken from and put back into a BoardRecord, and
// its names in the CSV and JSON exports. The store makes its schema and
// statements from this table, the exports their header, lines and objects;
// a new column is a new row here (after the others, with the schema version
// that adds it), and nothing else lists the columns.
#pragma once

#include "production/board_record.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halyard {

// The record's schema version that this program writes and reads.
inline constexpr int kRecordSchemaVersion = 6;

// One value of a column: nothing (SQL NULL, JSON null, an empty CSV field),
// a text or a whole number.
struct FieldValue {
    enum class Kind { Null, Text, Integer };
    Kind kind = Kind::Null;
    std::string text;
    std::int64_t integer = 0;

    static FieldValue null() { return {}; }
    static FieldValue of(std::string value) { return {Kind::Text, std::move(value), 0}; }
    static FieldValue of(std::int64_t value) { return {Kind::Integer, {}, value}; }
    bool isNull() const { return kind == Kind::Null; }
    bool operator==(const FieldValue&) const = default;
};

struct BoardColumn {
    // The column in the table boards; empty for a field that the exports
    // work out and the record does not hold (the CSV's seconds).
    std::string_view sqlName;
    // As CREATE TABLE writes it: "TEXT..." for text, anything else a number.
    std::string_view sqlType;
    // The schema version that added the column (1: the first schema).
    int since = 1;
    // Written again when the board's identity is reserved.
    bool identity = false;
    // Empty: not in that export.
    std::string_view csvName;
    std::string_view jsonName;
    // The value the record holds (for a stored column).
    FieldValue (*store)(const BoardRecord&) = nullptr;
    // Puts a value read from the record back; columns are read in the
    // table's order, so one that completes an image comes after its file.
    void (*load)(BoardRecord&, const FieldValue&) = nullptr;
    // The value the exports show; null: the stored value.
    FieldValue (*show)(const BoardRecord&) = nullptr;

    bool stored() const { return !sqlName.empty(); }
    bool isText() const { return sqlType.starts_with("TEXT"); }
    FieldValue shown(const BoardRecord& record) const { return show ? show(record) : store(record); }
};

// Every column, in the exports' order: today's CSV columns first, in the
// order scripts read them, then those added since.
std::span<const BoardColumn> boardColumns();

// The sortable number the record keeps beside an identity's text: the
// unsigned 64-bit value with its top bit flipped, read as a signed 64-bit
// integer. It orders as the values do, and value + 1 has key + 1, so SQL's
// comparisons, MIN/MAX and +1 work on it for values up to 2^64 - 1.
std::int64_t identityKey(std::uint64_t value);
std::uint64_t identityFromKey(std::int64_t key);

}  // namespace halyard
