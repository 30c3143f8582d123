// A row of an export file back into a BoardRecord (board_fields.h).
#include "cli/board_fields.h"

#include "production/provenance.h"

#include "operation/run_report.h"
#include "production/board_columns.h"
#include "production/identity.h"
#include "production/identity_pool.h"
#include "production/utc_time.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace halyard::cli {

namespace {

bool named(const BoardColumn& column, std::string_view name)
{
    return column.sqlName == name;
}

// The column's name in the files (the CSV's, else the JSON's).
std::string_view fileName(const BoardColumn& column)
{
    return column.csvName.empty() ? column.jsonName : column.csvName;
}

// The field as the operator sees it in the file.
std::string shownText(const FieldText& field)
{
    if (field.kind == FieldText::Kind::Number) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", field.number);
        return text;
    }
    return field.text;
}

std::string quoted(const FieldText& field)
{
    return "'" + shownText(field) + "'";
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF):
// the record keeps text as Unicode, and bytes of another encoding would be
// changed on the way in.
bool isUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        if ((byte & 0xe0) == 0xc0)
            length = 2, code = byte & 0x1f;
        else if ((byte & 0xf0) == 0xe0)
            length = 3, code = byte & 0x0f;
        else if ((byte & 0xf8) == 0xf0)
            length = 4, code = byte & 0x07;
        else
            return false;
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

std::optional<std::int64_t> decimal(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The value a field stands for in its column, as the record holds it: a
// text, or a whole number (written as hex in the file when the exports show
// it so). Empty `error` when it is one.
FieldValue valueOf(const BoardColumn& column, const FieldText& field, std::string& error)
{
    const std::string_view name = fileName(column);
    switch (field.kind) {
    case FieldText::Kind::Null:
        return FieldValue::null();
    case FieldText::Kind::Number:
        if (column.isText()) {
            error = std::string(name) + " " + quoted(field) + " is a number where a text belongs";
        } else if (std::trunc(field.number) != field.number || std::fabs(field.number) >= 9.2e18) {
            error = std::string(name) + " " + quoted(field) + " is not a whole number";
        } else {
            return FieldValue::of(static_cast<std::int64_t>(field.number));
        }
        return FieldValue::null();
    case FieldText::Kind::Text:
        break;
    }
    if (column.isText()) {
        if (isUtf8(field.text))
            return FieldValue::of(field.text);
        error = std::string(name) + " is not UTF-8 text";
        return FieldValue::null();
    }
    if (column.show) {
        // Shown as hex ("0x00002c00", "0xbeef").
        if (const std::optional<std::uint64_t> hex = parseHexText(field.text);
            hex && *hex <= static_cast<std::uint64_t>(INT64_MAX))
            return FieldValue::of(static_cast<std::int64_t>(*hex));
        error = std::string(name) + " " + quoted(field) + " is not a hex number";
        return FieldValue::null();
    }
    if (const std::optional<std::int64_t> number = decimal(field.text))
        return FieldValue::of(*number);
    error = std::string(name) + " " + quoted(field) + " is not a whole number";
    return FieldValue::null();
}

// An identity as the exports write it, "0x" and two hex digits a byte:
// the value and its width.
bool readIdentity(const std::string& text, BoardRecord& board)
{
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    if (digits.empty() || digits.size() > 2 * kMaxIdentityWidth)
        return false;
    const std::optional<std::uint64_t> value = parseHexText(digits);
    if (!value)
        return false;
    board.identity = *value;
    board.identityWidth = static_cast<unsigned>((digits.size() + 1) / 2);
    return true;
}

// The CSV's seconds ("12.345"): the run's whole time in milliseconds, the
// only duration the CSV carries; none for a negative one (times that run
// backwards, which the export worked it out from and which are kept). False
// for anything else.
bool readSeconds(std::string_view text, std::optional<std::uint32_t>& total)
{
    total.reset();
    if (text.starts_with('-'))
        return true;
    auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view part = point == std::string_view::npos ? "000" : text.substr(point + 1);
    if (!digits(whole) || whole.size() > 7 || !digits(part) || part.size() > 3)
        return false;
    std::uint64_t ms = 0;
    for (const char c : whole)
        ms = ms * 10 + static_cast<unsigned>(c - '0');
    for (std::size_t i = 0; i < 3; ++i)
        ms = ms * 10 + (i < part.size() ? static_cast<unsigned>(part[i] - '0') : 0);
    if (ms > UINT32_MAX)
        return false;
    total = static_cast<std::uint32_t>(ms);
    return true;
}

// 64 lower-case hexadecimal digits, as sha256sum prints a digest.
bool isSha256Text(std::string_view text)
{
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The columns that hold a SHA-256: the images' files and written bytes, the
// job's digest and its signer's key fingerprint.
bool holdsSha256(const BoardColumn& column)
{
    return column.sqlName.ends_with("_sha256") || named(column, "job_digest") || named(column, "job_signer");
}

std::string causeCodes()
{
    std::string codes;
    for (const FailureCauseInfo& info : kFailureCauses)
        codes += (codes.empty() ? "" : ", ") + std::string(info.code);
    return codes;
}

// The checks of the columns a station always writes in a form of its own.
std::string checkColumn(const BoardColumn& column, bool required, const FieldText& field, const FieldValue& value)
{
    const std::string_view name = fileName(column);
    if (required && (value.isNull() || (value.kind == FieldValue::Kind::Text && value.text.empty())))
        return "no " + std::string(name);
    if (value.isNull())
        return {};
    if (named(column, "started_utc") || named(column, "ended_utc")) {
        const std::optional<std::int64_t> ms = parseUtcText(value.text);
        if (!value.text.empty() && (!ms || utcText(*ms) != value.text))
            return std::string(name) + " " + quoted(field) + " is not a UTC time as 2026-12-16T05:10:00.123Z";
    } else if (named(column, "result")) {
        if (!boardResultFromName(value.text))
            return "result " + quoted(field) + " is none of started, passed, failed, cancelled and interrupted";
    } else if (named(column, "cause")) {
        if (!value.text.empty() && !failureCauseFromCode(value.text))
            return "cause " + quoted(field) + " is none of " + causeCodes();
    } else if (holdsSha256(column)) {
        // A board programmed without a job has the digest "none".
        if (!isSha256Text(value.text) && !(named(column, "job_digest") && value.text == kNoJobText))
            return std::string(name) + " " + quoted(field) + " is not a SHA-256 (64 lower-case hex digits)";
    } else if (column.sqlName.ends_with("_proof")) {
        if (!proofMethodFromName(value.text) || value.text.empty())
            return std::string(name) + " " + quoted(field) + " is none of target-verify and read-back";
    } else if (named(column, "job_signed")) {
        if (value.integer != 0 && value.integer != 1)
            return "job_signed " + quoted(field) + " is neither 0 nor 1";
    } else if (named(column, "identity_space")) {
        if (!value.text.empty() && !isIdentitySpaceName(value.text))
            return "identity_space " + quoted(field) + " is not a space's name (1 to " +
                   std::to_string(kMaxIdentitySpaceName) + " letters, digits, - and _)";
    }
    return {};
}

}  // namespace

std::optional<std::size_t> boardColumnNamed(std::string_view name)
{
    const auto columns = boardColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (!name.empty() && (columns[i].csvName == name || columns[i].jsonName == name))
            return i;
    return std::nullopt;
}

bool isRequiredColumn(std::size_t column)
{
    if (column >= boardColumns().size())
        return false;
    const BoardColumn& c = boardColumns()[column];
    return named(c, "station") || named(c, "port") || named(c, "board") || named(c, "started_utc") ||
           named(c, "result");
}

std::string boardFromFields(const std::vector<FieldText>& fields, BoardRecord& board)
{
    board = BoardRecord{};
    const auto columns = boardColumns();
    std::optional<std::uint32_t> seconds;  // the CSV's seconds, when given
    // In the table's order: a column that completes an image comes after its file.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const BoardColumn& column = columns[i];
        if (column.csvName == "seconds" && i < fields.size() && fields[i].kind == FieldText::Kind::Text &&
            !readSeconds(fields[i].text, seconds))
            return "seconds " + quoted(fields[i]) + " is not a time in seconds as 12.345";
        if (!column.stored() || !column.load || (column.csvName.empty() && column.jsonName.empty()))
            continue;
        static const FieldText kNone;
        const FieldText& field = i < fields.size() ? fields[i] : kNone;
        std::string error;
        const FieldValue value = valueOf(column, field, error);
        if (error.empty())
            error = checkColumn(column, isRequiredColumn(i), field, value);
        if (!error.empty())
            return error;
        if (named(column, "identity")) {
            if (!value.isNull() && !readIdentity(value.text, board))
                return "identity " + quoted(field) + " is not a hex value of 1 to 8 bytes (two digits a byte)";
            continue;
        }
        column.load(board, value);
        if (value.isNull())
            continue;
        // A value the record would not hold as given.
        const FieldValue held = column.store(board);
        if (held == value || (column.isText() && !held.isNull()))
            continue;
        const std::string name(fileName(column));
        if (held.isNull() && named(column, "job_signed"))
            return "job_signed is given without job_digest";
        if (held.isNull()) {  // an image's other facts need the image's file first
            if (column.isText() && value.text.empty())
                continue;
            return name + " is given without " + name.substr(0, name.find('_')) + "_file";
        }
        return name + " " + quoted(field) + " is out of range";
    }
    if (!board.totalMs)
        board.totalMs = seconds;
    if (board.identity) {
        if (board.identitySpace.empty())
            board.identitySpace = kDefaultIdentitySpace;
    } else if (!board.identitySpace.empty()) {
        return "identity_space '" + board.identitySpace + "' is given without an identity";
    } else if (!board.identityPool.empty()) {
        return "identity_pool '" + board.identityPool + "' is given without an identity";
    }
    return {};
}

std::optional<std::string> fieldOfColumns(std::string_view name, std::string_view givenName)
{
    if (name.empty() || givenName != std::string(name) + "_given")
        return std::nullopt;
    return std::string(name);
}

std::string addBoardFieldValue(BoardRecord& board, const std::string& name, const FieldText& value,
                               const FieldText& given)
{
    if (value.kind == FieldText::Kind::Number || given.kind == FieldText::Kind::Number)
        return "the field " + name + " is not a text";
    if (value.kind == FieldText::Kind::Null || value.text.empty()) {
        if (given.kind == FieldText::Kind::Text && !given.text.empty())
            return name + "_given '" + given.text + "' for a field without a value";
        return {};
    }
    BoardFieldValue field;
    field.field = name;
    field.value = value.text;
    const std::string how = given.kind == FieldText::Kind::Text ? given.text : std::string();
    if (how == "new")
        field.given = BoardFieldValue::Given::New;
    else if (how == "kept")
        field.given = BoardFieldValue::Given::Kept;
    else if (!how.empty())
        return name + "_given '" + how + "' is not new, kept or empty";
    if (field.given != BoardFieldValue::Given::Derived && board.identity && field.value.starts_with("0x") &&
        parseHexText(field.value) == board.identity)
        field.space = board.identitySpace.empty() ? std::string(kDefaultIdentitySpace) : board.identitySpace;
    else if (field.given != BoardFieldValue::Given::Derived)
        field.space = name;  // an export names no space: a field's own is its name unless space= named another
    board.fields.push_back(std::move(field));
    return {};
}

}  // namespace halyard::cli
