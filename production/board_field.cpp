// Reads one data field's definition (the --field option's and the job
// manifest's one syntax, board_field.h) into a BoardField. Every error
// starts with the definition as given and ": ", so the caller only says
// where it came from.
#include "production/board_field.h"

#include "production/field_template.h"
#include "production/identity.h"
#include "protocol/parse_number.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace halyard {
namespace {

// A definition goes through three stages, each building on the one before. splitDefinition cuts
// the text into a name, a head and key/value pairs and judges only the punctuation, readHead turns
// the head into kind, area, offset and width, and readKeys checks the pairs against that kind's
// row in kKinds and fills in the rest. readKeys has to run last because it picks its rules by the
// kind and measures values against the width. A stage that fails returns false with a bare reason;
// parseBoardField then puts the definition in front of it and drops the half-filled field.
constexpr unsigned kMaxFieldWidth = 256;

// One row ties a kind to its spelling and its keys. Only `allowed` decides what is accepted,
// `keys` is just the wording of the refusal, so a new key has to go into both. Slots of `allowed`
// that a row leaves out are null, and a row has room for eight keys.
struct KindName {
    FieldKind kind;
    const char* name;
    const char* keys;  // as the error lists them
    std::array<const char*, 8> allowed;
};

const KindName kKinds[] = {
    {FieldKind::Counter, "counter", "range=, order=, step=, space= and rework=",
     {"range", "order", "step", "space", "rework"}},
    {FieldKind::List, "list", "file=, column=, as=, order=, pad=, space= and rework=",
     {"file", "column", "as", "order", "pad", "space", "rework"}},
    {FieldKind::Text, "text", "template= and pad=", {"template", "pad"}},
    {FieldKind::Constant, "const", "bytes= or text=, and pad=", {"bytes", "text", "pad"}},
    {FieldKind::Crc16, "crc16", "over= and order=", {"over", "order"}},
    {FieldKind::Crc32, "crc32", "over= and order=", {"over", "order"}},
};

// Falls back to the first row for a kind that has no row, so the returned reference is usable in
// any case. A new FieldKind without a row would therefore pass for a counter.
const KindName& kindEntry(FieldKind kind)
{
    for (const KindName& entry : kKinds)
        if (entry.kind == kind)
            return entry;
    return kKinds[0];
}

// Holds for either signedness of char: a byte from 0x80 up is negative and fails the lower bound,
// or is above 0x7e and fails the upper one. Tabs and line breaks are refused too.
bool isPrintable(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string bytesWord(unsigned count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The definition's parts: NAME, the four of KIND:AREA:OFFSET:WIDTH, then the
// keys with their values in the order given.
struct DefinitionParts {
    std::string name;
    std::string head;
    // A list and not a map, so that a repeated key survives until readKeys can refuse it.
    std::vector<std::pair<std::string, std::string>> keys;
};

// Cuts in one pass from left to right. For example, msg=const:data:0x40:8,text="a,b",pad=0x20
// gives the name msg, the head const:data:0x40:8 and the pairs text with a,b and pad with 0x20.
// Whether the name, the head or a key means anything is left to the later stages.
bool splitDefinition(const std::string& definition, DefinitionParts& parts, std::string& error)
{
    // The first '=' ends the name; those of the keys come later and are not touched here.
    const std::size_t equals = definition.find('=');
    if (equals == std::string::npos) {
        error = "a field is NAME=KIND:AREA:OFFSET:WIDTH[,KEY=VALUE]...";
        return false;
    }
    parts.name = definition.substr(0, equals);
    std::size_t i = equals + 1;
    const std::size_t comma = definition.find(',', i);
    parts.head = definition.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    if (comma == std::string::npos)
        return true;
    i = comma + 1;
    for (;;) {
        // Whichever of '=' and ',' comes first decides. A comma first, or neither, means a key
        // without a value, which also catches a doubled comma and one at the very end.
        const std::size_t keyEnd = definition.find_first_of("=,", i);
        if (keyEnd == std::string::npos || definition[keyEnd] != '=') {
            const std::string text = definition.substr(i, keyEnd == std::string::npos ? std::string::npos : keyEnd - i);
            error = "'" + text + "' is not KEY=VALUE";
            return false;
        }
        std::string key = definition.substr(i, keyEnd - i);
        std::string value;
        i = keyEnd + 1;
        if (i < definition.size() && definition[i] == '"') {
            bool closed = false;
            // Starts past the opening quote. Inside the quotes a comma is an ordinary character,
            // which is why the end cannot simply be searched for.
            for (++i; i < definition.size(); ++i) {
                const char c = definition[i];
                if (c == '\\') {
                    if (i + 1 >= definition.size() || (definition[i + 1] != '"' && definition[i + 1] != '\\')) {
                        error = key + "= holds a '\\' that is not \\\" or \\\\";
                        return false;
                    }
                    // Steps onto the escaped character and takes it as it is, so an escaped quote
                    // does not reach the test that closes the value.
                    value += definition[++i];
                } else if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed) {
                error = key + "= opens a double quote that is not closed";
                return false;
            }
            // Only a comma or the end may follow the closing quote; otherwise the rest would be
            // taken for the start of another key.
            if (i < definition.size() && definition[i] != ',') {
                error = key + "= has text after its closing double quote";
                return false;
            }
        } else {
            // Without quotes only a comma ends the value, so it may hold further '=' signs:
            // template=a=b gives a=b.
            const std::size_t end = definition.find(',', i);
            value = definition.substr(i, end == std::string::npos ? std::string::npos : end - i);
            if (value.find('"') != std::string::npos) {
                error = key + "= holds a double quote; write the value in double quotes, with \\\" inside";
                return false;
            }
            i = end == std::string::npos ? definition.size() : end;
        }
        parts.keys.emplace_back(std::move(key), std::move(value));
        // Both branches leave i at the end of the text or on the comma after the value, and the
        // step below relies on that.
        if (i >= definition.size())
            return true;
        ++i;  // the comma
    }
}

// The number is compared while still 64 bits wide, so 256 is refused and not wrapped to 0 by the
// caller's narrowing.
std::optional<std::uint64_t> parseByte(const std::string& text)
{
    const auto value = parseUnsigned<std::uint64_t>(text);
    if (!value || *value > 0xff)
        return std::nullopt;
    return value;
}

// Takes its own copy of the text because it cuts off the 0x. The bytes keep the order they are
// written in, whatever the field's byte order: 0xC0ff gives C0, then FF. An odd number of digits
// is refused, as it would leave half a byte.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string text)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.erase(0, 2);
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = parseUnsigned<std::uint32_t>("0x" + text.substr(i, 2));
        // The sign is tested here so that a pair such as +1 is refused whatever the number parser
        // makes of it.
        if (!byte || text[i] == '+' || text[i] == '-')
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

// FIRST-LAST, each read by `read`.
template <typename Read>
bool splitRange(const std::string& text, Read read, std::uint64_t& first, std::uint64_t& last)
{
    // Splits at the first dash, so anything after a second one goes to `read` as part of LAST.
    // Both ends must be read before either output is written, and whether FIRST is above LAST is
    // left to the callers.
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos)
        return false;
    const auto a = read(text.substr(0, dash));
    const auto b = read(text.substr(dash + 1));
    if (!a || !b)
        return false;
    first = *a;
    last = *b;
    return true;
}

// Two bytes hold values below 65536, so 65535 fits and 65536 does not. Widths from 8 up are
// answered first because a shift by 64 bits would be undefined.
bool fitsWidth(std::uint64_t value, unsigned width)
{
    return width >= 8 || value < (std::uint64_t{1} << (8 * width));
}

// The keys' values into the field; `error` without the definition in front.
bool readKeys(const std::vector<std::pair<std::string, std::string>>& keys, BoardField& field, std::string& error)
{
    const KindName& kind = kindEntry(field.kind);
    std::map<std::string, std::string> given;
    for (const auto& entry : keys) {
        // Named, not bound: the lambda below captures it, which clang 14 refuses for a binding.
        const std::string& key = entry.first;
        const std::string& value = entry.second;
        // The null test skips the unused slots of the row; comparing a string with a null pointer
        // would be undefined.
        const bool known = std::any_of(kind.allowed.begin(), kind.allowed.end(),
                                       [&](const char* name) { return name && key == name; });
        if (!known) {
            error = std::string("a ") + kind.name + " field takes " + kind.keys + ", not " + key + "=";
            return false;
        }
        if (given.contains(key)) {
            error = key + "= is given twice";
            return false;
        }
        // Refusing empty values here spares the later steps that case: a key that `has` finds
        // always has some text.
        if (value.empty()) {
            error = key + "= is empty";
            return false;
        }
        given[key] = value;
    }
    // The [] operator of a map inserts an empty value for a missing key, so each lookup below
    // comes after `has` or `require` has found the key.
    const auto has = [&](const char* key) { return given.contains(key); };
    const auto require = [&](const char* key) {
        if (has(key))
            return true;
        error = std::string(key) + "= is missing";
        return false;
    };

    // From here keys are handled in a fixed order, not the order given. order= and space= must be
    // settled before the switch, because the counter's pool copies both.
    if (has("order")) {
        if (given["order"] != "le" && given["order"] != "be") {
            error = "order= is le or be, not '" + given["order"] + "'";
            return false;
        }
        field.order = given["order"] == "be" ? ByteOrder::Big : ByteOrder::Little;
    }
    if (has("pad")) {
        const auto pad = parseByte(given["pad"]);
        if (!pad) {
            error = "pad= is one byte (0 to 255 or 0x00 to 0xFF), not '" + given["pad"] + "'";
            return false;
        }
        field.pad = static_cast<std::uint8_t>(*pad);
    }
    // The kinds that skip this block need no refusal of space= or rework=, since their rows in
    // kKinds do not list them.
    if (field.given()) {
        field.space = field.name;
        if (has("space")) {
            if (!isIdentitySpaceName(given["space"])) {
                error = "space= is letters, digits, '-' and '_', 1 to " + std::to_string(kMaxIdentitySpaceName) +
                        " of them, not '" + given["space"] + "'";
                return false;
            }
            field.space = given["space"];
        }
        if (has("rework")) {
            const std::string& policy = given["rework"];
            if (policy == "new")
                field.rework = ReworkPolicy::New;
            else if (policy == "keep")
                field.rework = ReworkPolicy::Keep;
            else if (policy == "refuse")
                field.rework = ReworkPolicy::Refuse;
            else {
                error = "rework= is new, keep or refuse, not '" + policy + "'";
                return false;
            }
        }
    }

    switch (field.kind) {
    case FieldKind::Counter: {
        if (!require("range"))
            return false;
        // The pool repeats what the field already holds, so a change to the field's area, offset,
        // width, order or space after this point would leave the two apart.
        IdentityPool& pool = field.pool;
        pool.area = field.area;
        pool.offset = field.offset;
        pool.width = field.width;
        pool.space = field.space;
        pool.bigEndian = field.order == ByteOrder::Big;
        const std::string& range = given["range"];
        if (!splitRange(range, parseIdentityValue, pool.first, pool.last)) {
            error = "range= takes FIRST-LAST (decimal, 0x hexadecimal or bytes like C0:FF:EE:00:00:01), not '" +
                    range + "'";
            return false;
        }
        if (pool.first > pool.last) {
            error = "range=: FIRST is above LAST in '" + range + "'";
            return false;
        }
        // Testing LAST alone is enough, as FIRST was just shown not to be above it. With a width
        // of 2, 0-70000 is refused and the message names 70000.
        if (!fitsWidth(pool.last, pool.width)) {
            error = "range=: " + range.substr(range.find('-') + 1) + " does not fit in " + bytesWord(pool.width);
            return false;
        }
        if (has("step")) {
            // A step of 0 is refused before it reaches the pool, whose counting divides by the
            // step.
            const auto step = parseUnsigned<std::uint64_t>(given["step"]);
            if (!step || *step < 1) {
                error = "step= is a whole number from 1, not '" + given["step"] + "'";
                return false;
            }
            pool.step = *step;
        }
        // The width, the order of the ends and the step have passed by now, so only the count can
        // still fail. All 8-byte values from 0 with step 1 or 2 are too many, while step 3 passes.
        if (!pool.valid()) {
            error = "range= '" + range + "' holds more values than a record can count";
            return false;
        }
        return true;
    }
    case FieldKind::List:
        if (!require("file"))
            return false;
        field.listFile = given["file"];
        if (has("column"))
            field.listColumn = given["column"];
        if (has("as")) {
            if (given["as"] != "text" && given["as"] != "number") {
                error = "as= is text or number, not '" + given["as"] + "'";
                return false;
            }
            field.listNumbers = given["as"] == "number";
        }
        // readHead accepted list widths up to kMaxFieldWidth because it did not know as= yet, so
        // the tighter limit for numbers waits until here.
        if (field.listNumbers && field.width > kMaxIdentityWidth) {
            error = "a list of numbers is 1 to 8 bytes wide, not " + std::to_string(field.width);
            return false;
        }
        if (!field.listNumbers && has("order")) {
            error = "order= is for a list of numbers (as=number)";
            return false;
        }
        if (field.listNumbers && has("pad")) {
            error = "pad= is for a list of texts, not of numbers";
            return false;
        }
        return true;
    case FieldKind::Text: {
        if (!require("template"))
            return false;
        field.textTemplate = given["template"];
        std::string why;
        // Only the template's own syntax is tested. Other fields are not known while one
        // definition is read, so the names in it are checked later by boardFieldsError.
        if (!parseTemplate(field.textTemplate, why)) {
            error = "the template '" + field.textTemplate + "': " + why;
            return false;
        }
        return true;
    }
    case FieldKind::Constant:
        // Equal answers mean both or neither, and exactly one is wanted.
        if (has("bytes") == has("text")) {
            error = has("bytes") ? "a const field takes bytes= or text=, not both"
                                 : "a const field takes bytes= or text=; neither is given";
            return false;
        }
        if (has("bytes")) {
            const auto bytes = parseHexBytes(given["bytes"]);
            if (!bytes) {
                error = "bytes= is hexadecimal, two digits a byte (0x in front or not), not '" + given["bytes"] + "'";
                return false;
            }
            field.constant = *bytes;
        } else {
            const std::string& text = given["text"];
            if (!isPrintable(text)) {
                error = "text= holds a character that is not printable ASCII";
                return false;
            }
            field.constant.assign(text.begin(), text.end());
            field.constantIsText = true;
        }
        // A shorter constant is accepted and kept at its own length; no padding is added to it
        // here.
        if (field.constant.size() > field.width) {
            error = std::string(field.constantIsText ? "text= is " : "bytes= is ") +
                    bytesWord(static_cast<unsigned>(field.constant.size())) + ", more than the field's " +
                    bytesWord(field.width);
            return false;
        }
        return true;
    case FieldKind::Crc16:
    case FieldKind::Crc32: {
        if (!require("over"))
            return false;
        const std::string& over = given["over"];
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        // Compares all 64 bits before the narrowing below, so 0x100000010 is not judged as 0x10.
        const auto offset = [](const std::string& text) {
            const auto value = parseUnsigned<std::uint64_t>(text);
            return value && *value <= kDataImageCapacity ? value : std::nullopt;
        };
        if (!splitRange(over, offset, first, last)) {
            error = "over= takes FIRST-LAST, byte offsets of the image (decimal or 0x hexadecimal), not '" + over + "'";
            return false;
        }
        if (first > last) {
            error = "over=: FIRST is above LAST in '" + over + "'";
            return false;
        }
        field.overFirst = static_cast<std::uint32_t>(first);
        field.overLast = static_cast<std::uint32_t>(last);
        return true;
    }
    }
    return true;
}

// KIND:AREA:OFFSET:WIDTH into the field.
bool readHead(const std::string& head, BoardField& field, std::string& error)
{
    // Splits at every colon, keeping empty parts, so a missing or extra part shows in the count.
    // Colons inside a range such as C0:FF:EE:00:00:01 do not matter, as the head ended at the
    // first comma.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = head.find(':', start);
        parts.push_back(head.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() != 4) {
        error = "a field is NAME=KIND:AREA:OFFSET:WIDTH[,KEY=VALUE]..., not '" + head + "' after the name";
        return false;
    }
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const KindName& entry) { return parts[0] == entry.name; });
    if (kind == std::end(kKinds)) {
        error = "the kind is counter, list, text, const, crc16 or crc32, not '" + parts[0] + "'";
        return false;
    }
    field.kind = kind->kind;
    if (parts[1] != "nvds" && parts[1] != "data") {
        error = "the area is nvds or data, not '" + parts[1] + "'";
        return false;
    }
    field.area = parts[1];
    const auto offset = parseUnsigned<std::uint64_t>(parts[2]);
    if (!offset || *offset > kDataImageCapacity) {
        error = "the offset is a byte offset inside the image (decimal or 0x hexadecimal), not '" + parts[2] + "'";
        return false;
    }
    field.offset = static_cast<std::uint32_t>(*offset);
    // An unreadable width is not refused at once, because the message depends on the kind. Each
    // case below tests for it, which is what lets the end of the method use the value.
    const auto width = parseUnsigned<std::uint64_t>(parts[3]);
    const auto refuse = [&](const std::string& rule) {
        error = std::string("the width of a ") + kind->name + " field is " + rule + ", not '" + parts[3] + "'";
        return false;
    };
    switch (field.kind) {
    case FieldKind::Counter:
        if (!width || *width < kMinIdentityWidth || *width > kMaxIdentityWidth)
            return refuse("1 to 8 bytes");
        break;
    case FieldKind::Crc16:
        if (!width || *width != 2)
            return refuse("2 bytes");
        break;
    case FieldKind::Crc32:
        if (!width || *width != 4)
            return refuse("4 bytes");
        break;
    default:
        if (!width || *width < 1 || *width > kMaxFieldWidth)
            return refuse("1 to " + std::to_string(kMaxFieldWidth) + " bytes");
        break;
    }
    field.width = static_cast<unsigned>(*width);
    return true;
}

}  // namespace

const char* fieldKindName(FieldKind kind)
{
    return kindEntry(kind).name;
}

// The return after the switch answers for a value outside the enumerators, with the same policy a
// BoardField starts with.
const char* reworkPolicyName(ReworkPolicy policy)
{
    switch (policy) {
    case ReworkPolicy::New:
        return "new";
    case ReworkPolicy::Keep:
        return "keep";
    case ReworkPolicy::Refuse:
        return "refuse";
    }
    return "new";
}

const char* fieldGivenName(BoardFieldValue::Given given)
{
    switch (given) {
    case BoardFieldValue::Given::New:
        return "new";
    case BoardFieldValue::Given::Kept:
        return "kept";
    case BoardFieldValue::Given::Derived:
        return "";
    }
    return "";
}

// The name is checked first, by the rule for space names, since it becomes the space of a counter
// or list without space=. `error` is written only on failure.
std::optional<BoardField> parseBoardField(const std::string& definition, std::string& error)
{
    BoardField field;
    field.definition = definition;
    DefinitionParts parts;
    std::string why;
    if (splitDefinition(definition, parts, why)) {
        if (!isIdentitySpaceName(parts.name))
            why = "a field's name is letters, digits, '-' and '_', 1 to " + std::to_string(kMaxIdentitySpaceName) +
                  " of them, not '" + parts.name + "'";
        else {
            field.name = parts.name;
            if (readHead(parts.head, field, why) && readKeys(parts.keys, field, why))
                return field;
        }
    }
    error = definition + ": " + why;
    return std::nullopt;
}

}  // namespace halyard
