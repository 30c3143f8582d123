// A board's data fields: the values a station writes into each board's copy
// of its images before the board is programmed, several per board. A field
// is a counter from an identity space, a value from a list file, a text made
// from a template over other fields, a constant, or a CRC over a byte range
// of its image, computed once the other fields are in place.
//
// One syntax for --field and for a job's manifest:
//
//   NAME=KIND:AREA:OFFSET:WIDTH[,KEY=VALUE]...
//
//   counter  range=FIRST-LAST (required), order=le|be, step=N, space=NAME, rework=new|keep|refuse
//   list     file=PATH (required), column=NAME, as=text|number, order=le|be, pad=BYTE, space=NAME,
//            rework=new|keep|refuse
//   text     template=TEXT (required), pad=BYTE
//   const    bytes=HEX or text=TEXT, pad=BYTE
//   crc16    over=FIRST-LAST (byte offsets of the same image, inclusive), order=le|be
//   crc32    the same
//
// NAME is the field's name (as a space's name is spelt); AREA nvds or data;
// OFFSET and step decimal or 0x hexadecimal; WIDTH in bytes. A value that
// holds a comma or a double quote is written in double quotes, with \" and
// \\ inside. The space of a counter or a list is its own name unless
// `space=` names another. A counter is written little-endian unless
// order=be; a list's values are ASCII text (padded with `pad`, default 0)
// unless as=number. A template's {NAME} is another field's text (a counter
// or a number in decimal), {NAME:06d} a number in decimal with at least 6
// digits (zero-padded), {NAME:hex} a counter's or a number's WIDTH bytes in
// upper-case hex, most significant first, {NAME:hex:-3} the last 3 of them
// and {NAME:hex:3} the first 3; {{ and }} are braces.
#pragma once

#include "operation/operation_options.h"
#include "operation/run_images.h"
#include "production/board_field_value.h"
#include "production/identity_pool.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard {

enum class FieldKind { Counter, List, Text, Constant, Crc16, Crc32 };
enum class ByteOrder { Little, Big };
// What a board that comes back already holding a value of the field's space
// gets: always a new value (New), the value it holds when the record (or an
// import) gave it in that space (Keep), or no run at all (Refuse: cause
// `rework`). Blank bytes (all 0xFF or all 0x00) hold no value.
enum class ReworkPolicy { New, Keep, Refuse };

// "counter", "list", "text", "const", "crc16", "crc32".
const char* fieldKindName(FieldKind kind);
// "new", "keep", "refuse".
const char* reworkPolicyName(ReworkPolicy policy);

struct BoardField {
    std::string name;
    FieldKind kind = FieldKind::Counter;
    std::string area;  // "nvds" or "data"
    std::uint32_t offset = 0;
    unsigned width = 0;  // bytes
    ByteOrder order = ByteOrder::Little;

    // Counter: its pool (area, offset, width, range, step, order and space
    // as above).
    IdentityPool pool;
    // Counter and list.
    std::string space;
    ReworkPolicy rework = ReworkPolicy::New;

    // List: the file as given, the CSV column (empty: one value a line), the
    // values in file order once read (readFieldList), whether they are
    // numbers (as=number) and, for those, each one's number.
    std::string listFile;
    std::string listColumn;
    bool listNumbers = false;
    std::vector<std::string> listValues;
    std::vector<std::uint64_t> listNumbersRead;

    // Text: its template.
    std::string textTemplate;
    // Text, constant text and list text: the byte after the text up to WIDTH.
    std::uint8_t pad = 0x00;

    // Constant: the bytes written (text=... as its ASCII, padded to WIDTH).
    std::vector<std::uint8_t> constant;
    bool constantIsText = false;

    // CRC: the byte offsets of the image it covers, inclusive.
    std::uint32_t overFirst = 0;
    std::uint32_t overLast = 0;

    // The definition as it was given (the option's or the manifest's text).
    std::string definition;

    // A counter or a list: its value comes from the record.
    bool given() const { return kind == FieldKind::Counter || kind == FieldKind::List; }
};

// Reads one definition; nothing and `error` set for one that is not valid.
// The error starts with the definition as given and ": " ("serial=list:
// nvds:0x20:12: file= is missing"); the caller puts where it came from in
// front ("--field "). A list's file is not read here.
std::optional<BoardField> parseBoardField(const std::string& definition, std::string& error);

// Reads a list field's file into listValues (and listNumbersRead): one value
// a line (blank lines skipped), or the named column of a CSV file with a
// header. A duplicate value, a value that is not a number (as=number) or
// does not fit the width, and an empty list are refused with the file's
// line ("serials.txt:12: KX40-000123 is given twice (first on line 3)").
bool readFieldList(BoardField& field, std::string& error);

// Every check of a set of fields that can be made before the first board:
// names unique and not a record column's; a template naming only known
// fields (no CRC, no cycle); every field inside its area's image and within
// WIDTH (a template's or a list's longest text included); no two fields
// overlapping in one image; a CRC's range inside the image and not holding a
// CRC field (its own bytes included); two given fields never sharing a
// space. Empty when they may run, else the first reason.
std::string boardFieldsError(const std::vector<BoardField>& fields, const OperationOptions& options,
                             const RunImages& images);

// What each given field has for this board, by field name: a counter's
// number, a list's value (index into listValues).
struct FieldAssignment {
    std::map<std::string, std::uint64_t> counters;
    std::map<std::string, std::size_t> listIndex;
};

// Writes every field into the board's copy of its images: the given
// fields' values, then texts and constants, then the CRCs over the bytes as
// they are then. Returns each field's value in definition order. The caller
// has checked the fields (boardFieldsError) and assigned every given field.
std::vector<BoardFieldValue> applyBoardFields(const std::vector<BoardField>& fields,
                                              const FieldAssignment& assignment, RunImages& images);

// The flash address of a field's first byte, for reading what a board that
// comes back already holds there.
std::uint32_t fieldFlashAddress(const BoardField& field, const OperationOptions& options);

// What a board read before its erase holds in a given field: nothing for
// blank bytes (all 0xFF or all 0x00), else a counter's number or a list's
// value text (for a text list, up to its first pad byte; for a list of
// numbers the number, and its value text when the list holds it).
struct HeldValue {
    std::optional<std::uint64_t> number;
    std::optional<std::string> text;
    bool blank() const { return !number && !text; }
};
HeldValue heldFieldValue(const BoardField& field, const std::vector<std::uint8_t>& bytes);

// CRC-16 as the image facts use it (protocol/crc16.h) and CRC-32 (the
// IEEE 802.3 polynomial, reflected, as zlib and Ethernet compute it).
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length);

}  // namespace halyard
