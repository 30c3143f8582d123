// Writes a board's data fields into its copy of the images, and reads back
// what a board that comes back already holds in one.
#include "production/board_field.h"

#include "production/board_record.h"
#include "production/field_sources.h"
#include "production/identity.h"
#include "protocol/crc16.h"

#include <algorithm>
#include <set>

namespace halyard {
namespace {

std::uint8_t* imageBytes(const BoardField& field, RunImages& images)
{
    return field.area == "nvds" ? images.nvds.bytes.data() : images.data.bytes.data();
}

void writeNumber(std::uint8_t* at, std::uint64_t value, unsigned width, ByteOrder order)
{
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = order == ByteOrder::Big ? width - 1 - i : i;
        at[i] = static_cast<std::uint8_t>(value >> (8 * shift));
    }
}

void writeText(std::uint8_t* at, const std::string& text, unsigned width, std::uint8_t pad)
{
    for (unsigned i = 0; i < width; ++i)
        at[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : pad;
}

std::string hexOf(const std::uint8_t* bytes, std::size_t length)
{
    std::string text = "0x";
    for (std::size_t i = 0; i < length; ++i) {
        text += "0123456789abcdef"[bytes[i] >> 4];
        text += "0123456789abcdef"[bytes[i] & 0xf];
    }
    return text;
}

bool isNumberField(const BoardField& field)
{
    return field.kind == FieldKind::Counter || (field.kind == FieldKind::List && field.listNumbers);
}

ByteOrder numberOrder(const BoardField& field)
{
    if (field.kind == FieldKind::Counter)
        return field.pool.bigEndian ? ByteOrder::Big : ByteOrder::Little;
    return field.order;
}

// A text field's text, made after the fields it names (`making` guards
// against a cycle the checks let through).
void makeText(const BoardField& field, const std::vector<BoardField>& fields,
              std::map<std::string, TemplateSource>& sources, std::set<std::string>& making)
{
    if (sources.contains(field.name) || making.contains(field.name))
        return;
    making.insert(field.name);
    std::string error;
    const auto parts = parseTemplate(field.textTemplate, error);
    if (parts) {
        for (const TemplatePart& part : *parts) {
            if (part.format == TemplatePart::Format::Literal)
                continue;
            const auto named = std::find_if(fields.begin(), fields.end(),
                                            [&](const BoardField& f) { return f.name == part.text; });
            if (named != fields.end() && named->kind == FieldKind::Text)
                makeText(*named, fields, sources, making);
        }
    }
    TemplateSource source;
    source.text = parts ? renderTemplate(*parts,
                                         [&](const std::string& name) -> const TemplateSource* {
                                             if (name == field.name)
                                                 return nullptr;
                                             const auto found = sources.find(name);
                                             return found == sources.end() ? nullptr : &found->second;
                                         })
                        : std::string{};
    sources[field.name] = std::move(source);
    making.erase(field.name);
}

}  // namespace

std::map<std::string, TemplateSource> fieldSources(const std::vector<BoardField>& fields,
                                                   const FieldAssignment* assignment)
{
    std::map<std::string, TemplateSource> sources;
    for (const BoardField& field : fields) {
        TemplateSource source;
        switch (field.kind) {
        case FieldKind::Counter: {
            source.isNumber = true;
            source.width = field.width;
            if (assignment) {
                const auto found = assignment->counters.find(field.name);
                source.number = found == assignment->counters.end() ? field.pool.first : found->second;
            } else {
                const std::uint64_t size = field.pool.size();
                source.number = size == 0 ? field.pool.last : field.pool.valueAt(static_cast<std::int64_t>(size - 1));
            }
            break;
        }
        case FieldKind::List: {
            std::size_t index = 0;
            if (assignment) {
                const auto found = assignment->listIndex.find(field.name);
                index = found == assignment->listIndex.end() ? 0 : found->second;
            } else if (field.listNumbers) {
                const auto largest = std::max_element(field.listNumbersRead.begin(), field.listNumbersRead.end());
                index = static_cast<std::size_t>(largest - field.listNumbersRead.begin());
            } else {
                const auto longest = std::max_element(
                    field.listValues.begin(), field.listValues.end(),
                    [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
                index = static_cast<std::size_t>(longest - field.listValues.begin());
            }
            if (field.listNumbers) {
                source.isNumber = true;
                source.width = field.width;
                if (index < field.listNumbersRead.size())
                    source.number = field.listNumbersRead[index];
            } else {
                source.text = index < field.listValues.size() ? field.listValues[index] : std::string{};
            }
            break;
        }
        case FieldKind::Constant:
            if (field.constantIsText)
                source.text = std::string(field.constant.begin(), field.constant.end());
            break;
        case FieldKind::Text:
        case FieldKind::Crc16:
        case FieldKind::Crc32:
            continue;
        }
        sources[field.name] = std::move(source);
    }
    std::set<std::string> making;
    for (const BoardField& field : fields)
        if (field.kind == FieldKind::Text)
            makeText(field, fields, sources, making);
    return sources;
}

std::vector<BoardFieldValue> applyBoardFields(const std::vector<BoardField>& fields,
                                              const FieldAssignment& assignment, RunImages& images)
{
    const std::map<std::string, TemplateSource> sources = fieldSources(fields, &assignment);
    std::vector<BoardFieldValue> values(fields.size());
    const auto writeKinds = [&](auto wanted) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const BoardField& field = fields[i];
            if (!wanted(field.kind))
                continue;
            BoardFieldValue& value = values[i];
            value.field = field.name;
            std::uint8_t* at = imageBytes(field, images) + field.offset;
            switch (field.kind) {
            case FieldKind::Counter: {
                const std::uint64_t number = sources.at(field.name).number;
                applyIdentity(field.pool, number, images);
                value.value = field.pool.valueText(number);
                value.space = field.space;
                value.given = BoardFieldValue::Given::New;
                break;
            }
            case FieldKind::List: {
                const auto found = assignment.listIndex.find(field.name);
                const std::size_t index = found == assignment.listIndex.end() ? 0 : found->second;
                if (field.listNumbers)
                    writeNumber(at, sources.at(field.name).number, field.width, field.order);
                else
                    writeText(at, *sources.at(field.name).text, field.width, field.pad);
                value.value = index < field.listValues.size() ? field.listValues[index] : std::string{};
                value.space = field.space;
                value.given = BoardFieldValue::Given::New;
                break;
            }
            case FieldKind::Text: {
                std::string text = *sources.at(field.name).text;
                if (text.size() > field.width)
                    text.resize(field.width);
                writeText(at, text, field.width, field.pad);
                value.value = text;
                break;
            }
            case FieldKind::Constant: {
                writeText(at, std::string(field.constant.begin(), field.constant.end()), field.width, field.pad);
                value.value = field.constantIsText ? std::string(field.constant.begin(), field.constant.end())
                                                   : hexOf(at, field.width);
                break;
            }
            case FieldKind::Crc16:
            case FieldKind::Crc32: {
                const std::uint8_t* covered = imageBytes(field, images) + field.overFirst;
                const std::size_t length = std::size_t{field.overLast} - field.overFirst + 1;
                const std::uint32_t crc = field.kind == FieldKind::Crc16 ? crc16(covered, length)
                                                                         : crc32(covered, length);
                writeNumber(at, crc, field.width, field.order);
                value.value = hexText(crc, 2 * field.width);
                break;
            }
            }
        }
    };
    writeKinds([](FieldKind kind) { return kind == FieldKind::Counter || kind == FieldKind::List; });
    writeKinds([](FieldKind kind) { return kind == FieldKind::Text || kind == FieldKind::Constant; });
    writeKinds([](FieldKind kind) { return kind == FieldKind::Crc16 || kind == FieldKind::Crc32; });
    return values;
}

std::uint32_t fieldFlashAddress(const BoardField& field, const OperationOptions& options)
{
    const std::uint32_t image = field.area == "nvds" ? kNvdsAddress : options.dataAddress;
    return image + field.offset;
}

HeldValue heldFieldValue(const BoardField& field, const std::vector<std::uint8_t>& bytes)
{
    HeldValue held;
    const std::size_t width = std::min<std::size_t>(field.width, bytes.size());
    if (!field.given() || width == 0)
        return held;
    const auto begin = bytes.begin();
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(width);
    if (std::all_of(begin, end, [](std::uint8_t b) { return b == 0xff; }) ||
        std::all_of(begin, end, [](std::uint8_t b) { return b == 0x00; }))
        return held;
    if (isNumberField(field)) {
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index = numberOrder(field) == ByteOrder::Big ? i : width - 1 - i;
            number = number << 8 | bytes[index];
        }
        held.number = number;
        if (field.kind == FieldKind::List) {
            const auto found = std::find(field.listNumbersRead.begin(), field.listNumbersRead.end(), number);
            if (found != field.listNumbersRead.end())
                held.text = field.listValues[static_cast<std::size_t>(found - field.listNumbersRead.begin())];
        }
        return held;
    }
    std::string text;
    for (std::size_t i = 0; i < width && bytes[i] != field.pad; ++i)
        text += static_cast<char>(bytes[i]);
    const bool printable = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7e;
    });
    if (printable)
        held.text = std::move(text);
    return held;
}

}  // namespace halyard
