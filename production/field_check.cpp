// The checks of a station's data fields that can be made before the first
// board: names, templates, every field's place in its image, overlaps, the
// CRCs' ranges and the spaces. The first reason found is the error.
#include "production/board_field.h"

#include "production/board_columns.h"
#include "production/field_sources.h"
#include "production/field_template.h"
#include "production/identity.h"

#include <algorithm>
#include <set>

namespace halyard {
namespace {

std::string quoted(const std::string& name)
{
    return "'" + name + "'";
}

std::string fieldWords(const BoardField& field)
{
    return "the field " + quoted(field.name);
}

std::string rangeText(std::uint32_t first, std::uint32_t last)
{
    return std::to_string(first) + "-" + std::to_string(last);
}

const char* imageWord(const BoardField& field)
{
    return field.area == "nvds" ? "NVDS" : "data";
}

std::uint32_t imageLength(const BoardField& field, const RunImages& images)
{
    return field.area == "nvds" ? images.nvds.length : images.data.length;
}

const BoardField* byName(const std::vector<BoardField>& fields, const std::string& name)
{
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const BoardField& f) { return f.name == name; });
    return found == fields.end() ? nullptr : &*found;
}

std::string namesError(const std::vector<BoardField>& fields)
{
    std::set<std::string> seen;
    for (const BoardField& field : fields) {
        if (!seen.insert(field.name).second)
            return "two fields are named " + quoted(field.name);
        if (field.name.ends_with("_given"))
            return fieldWords(field) + ": a field's name may not end in _given (the export adds NAME_given columns)";
        for (const BoardColumn& column : boardColumns())
            if (field.name == column.csvName || field.name == column.jsonName)
                return fieldWords(field) + ": " + quoted(field.name) +
                       " is a column of the record; give the field another name";
    }
    return {};
}

std::string templateError(const BoardField& field, const std::vector<BoardField>& fields,
                          const std::map<std::string, TemplateSource>& sources)
{
    const std::string words = fieldWords(field) + ": the template " + quoted(field.textTemplate) + " ";
    std::string why;
    const auto parts = parseTemplate(field.textTemplate, why);
    if (!parts)
        return words + "is not one: " + why;
    for (const TemplatePart& part : *parts) {
        if (part.format == TemplatePart::Format::Literal)
            continue;
        if (part.text == field.name)
            return words + "names the field itself";
        const BoardField* named = byName(fields, part.text);
        if (!named)
            return words + "names no field " + quoted(part.text);
        if (named->kind == FieldKind::Crc16 || named->kind == FieldKind::Crc32)
            return words + "names the CRC field " + quoted(part.text) + "; a CRC is computed after the texts";
        const auto source = sources.find(part.text);
        if (source != sources.end()) {
            const std::string use = templateUseError(part, source->second);
            if (!use.empty())
                return words + "cannot take it: " + use;
        }
    }
    return {};
}

// A text field that reaches itself through the templates it names.
std::string cycleError(const std::vector<BoardField>& fields)
{
    std::map<std::string, std::vector<std::string>> names;
    for (const BoardField& field : fields) {
        if (field.kind != FieldKind::Text)
            continue;
        std::string why;
        if (const auto parts = parseTemplate(field.textTemplate, why))
            for (const TemplatePart& part : *parts)
                if (part.format != TemplatePart::Format::Literal)
                    names[field.name].push_back(part.text);
    }
    // Depth first; `path` is the chain that leads to the field at its end.
    std::set<std::string> done;
    std::vector<std::string> path;
    std::string found;
    const auto visit = [&](const auto& self, const std::string& name) -> void {
        if (!found.empty() || done.contains(name))
            return;
        if (const auto at = std::find(path.begin(), path.end(), name); at != path.end()) {
            for (auto it = at; it != path.end(); ++it)
                found += *it + " -> ";
            found += name;
            return;
        }
        path.push_back(name);
        if (const auto next = names.find(name); next != names.end())
            for (const std::string& named : next->second)
                self(self, named);
        path.pop_back();
        done.insert(name);
    };
    for (const auto& entry : names)
        visit(visit, entry.first);
    if (found.empty())
        return {};
    return "the templates name each other in a cycle: " + found;
}

std::string overlapError(const std::vector<BoardField>& fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        for (std::size_t j = i + 1; j < fields.size(); ++j) {
            const BoardField& a = fields[i];
            const BoardField& b = fields[j];
            if (a.area != b.area)
                continue;
            const std::uint64_t aEnd = std::uint64_t{a.offset} + a.width;
            const std::uint64_t bEnd = std::uint64_t{b.offset} + b.width;
            if (a.offset < bEnd && b.offset < aEnd)
                return "the fields " + quoted(a.name) + " (bytes " + rangeText(a.offset, a.offset + a.width - 1) +
                       ") and " + quoted(b.name) + " (bytes " + rangeText(b.offset, b.offset + b.width - 1) +
                       ") overlap in the " + imageWord(a) + " image";
        }
    return {};
}

std::string crcError(const BoardField& crc, const std::vector<BoardField>& fields, const RunImages& images)
{
    const std::uint32_t length = imageLength(crc, images);
    if (crc.overLast >= length)
        return fieldWords(crc) + ": its range " + rangeText(crc.overFirst, crc.overLast) + " lies beyond the " +
               imageWord(crc) + " image of " + std::to_string(length) + " bytes";
    for (const BoardField& other : fields) {
        if (other.area != crc.area || (other.kind != FieldKind::Crc16 && other.kind != FieldKind::Crc32))
            continue;
        const std::uint64_t end = std::uint64_t{other.offset} + other.width - 1;
        if (other.offset <= crc.overLast && crc.overFirst <= end) {
            const std::string bytes = " (bytes " + rangeText(other.offset, static_cast<std::uint32_t>(end)) + ")";
            if (&other == &crc)
                return fieldWords(crc) + ": its range " + rangeText(crc.overFirst, crc.overLast) +
                       " holds its own bytes" + bytes;
            return fieldWords(crc) + ": its range " + rangeText(crc.overFirst, crc.overLast) +
                   " holds the CRC field " + quoted(other.name) + bytes + "; a CRC may not cover a CRC";
        }
    }
    return {};
}

}  // namespace

std::string boardFieldsError(const std::vector<BoardField>& fields, const OperationOptions& options,
                             const RunImages& images)
{
    if (std::string error = namesError(fields); !error.empty())
        return error;
    for (const BoardField& field : fields)
        if (field.kind == FieldKind::List && field.listValues.empty())
            return fieldWords(field) + ": its list " + field.listFile + " has not been read or holds no values";
    const std::map<std::string, TemplateSource> longest = fieldSources(fields, nullptr);
    for (const BoardField& field : fields)
        if (field.kind == FieldKind::Text)
            if (std::string error = templateError(field, fields, longest); !error.empty())
                return error;
    if (std::string error = cycleError(fields); !error.empty())
        return error;
    for (const BoardField& field : fields) {
        if (std::string error = imageFitError(fieldWords(field), field.area, field.offset, field.width, options,
                                              images);
            !error.empty())
            return error;
        if (field.kind == FieldKind::Text) {
            const std::size_t size = longest.at(field.name).text->size();
            if (size > field.width)
                return fieldWords(field) + " is " + std::to_string(field.width) + " bytes wide, but its template " +
                       quoted(field.textTemplate) + " can make a text of " + std::to_string(size) +
                       " characters (" + quoted(*longest.at(field.name).text) + ")";
        }
    }
    if (std::string error = overlapError(fields); !error.empty())
        return error;
    for (const BoardField& field : fields)
        if (field.kind == FieldKind::Crc16 || field.kind == FieldKind::Crc32)
            if (std::string error = crcError(field, fields, images); !error.empty())
                return error;
    std::map<std::string, const BoardField*> spaces;
    for (const BoardField& field : fields) {
        if (!field.given())
            continue;
        const auto [at, added] = spaces.emplace(field.space, &field);
        if (!added)
            return "the fields " + quoted(at->second->name) + " and " + quoted(field.name) + " share the space " +
                   quoted(field.space) + "; each counter or list needs a space of its own";
    }
    return {};
}

}  // namespace halyard
