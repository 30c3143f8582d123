// A data field's text template read into its parts and made into text: the
// literal text, {NAME} (another field's text, or a number in decimal),
// {NAME:0Nd} / {NAME:d} (a number in decimal, zero-padded to N digits),
// {NAME:hex} (a number's WIDTH bytes in upper-case hex, most significant
// first), {NAME:hex:N} the first N of those bytes and {NAME:hex:-N} the last
// N; {{ and }} are braces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

struct TemplatePart {
    enum class Format { Literal, Plain, Decimal, Hex };
    Format format = Format::Literal;
    std::string text;     // Literal: the text; else the field's name
    unsigned digits = 0;  // Decimal: at least this many digits
    int hexBytes = 0;     // Hex: 0 all WIDTH bytes, N the first N, -N the last N
};

// Printable ASCII only. Nothing and `error` set ("a '{' without its '}'")
// for a template that is not one; the caller names the template.
std::optional<std::vector<TemplatePart>> parseTemplate(const std::string& text, std::string& error);

// What a template can take from a field it names: a number (WIDTH bytes
// wide) or a text, or both (a number's text is its decimal).
struct TemplateSource {
    bool isNumber = false;
    std::uint64_t number = 0;
    unsigned width = 0;
    std::optional<std::string> text;
};

// Empty when the part may take from the source, else why not ("'serial' is a
// text, not a number").
std::string templateUseError(const TemplatePart& part, const TemplateSource& source);

// The text: every named part from the source `lookup` gives for its name (a
// name without one, or a part its source cannot give, makes nothing).
std::string renderTemplate(const std::vector<TemplatePart>& parts,
                           const std::function<const TemplateSource*(const std::string&)>& lookup);

}  // namespace halyard
