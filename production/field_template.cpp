// Reads a data field's text template and makes its text for one board.
#include "production/field_template.h"

#include "production/identity.h"

#include <charconv>

namespace halyard {
namespace {

bool isPrintable(char c)
{
    return c >= 0x20 && c <= 0x7e;
}

std::optional<unsigned> parseCount(const std::string& text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "d", "0Nd", "hex", "hex:N", "hex:-N" into the part.
bool parseFormat(const std::string& format, TemplatePart& part)
{
    if (format == "d") {
        part.format = TemplatePart::Format::Decimal;
        return true;
    }
    if (format.size() >= 3 && format.front() == '0' && format.back() == 'd') {
        const auto digits = parseCount(format.substr(1, format.size() - 2));
        if (!digits || *digits < 1 || *digits > 20)
            return false;
        part.format = TemplatePart::Format::Decimal;
        part.digits = *digits;
        return true;
    }
    if (format == "hex") {
        part.format = TemplatePart::Format::Hex;
        return true;
    }
    if (format.starts_with("hex:")) {
        std::string count = format.substr(4);
        const bool last = count.starts_with("-");
        if (last)
            count.erase(0, 1);
        const auto bytes = parseCount(count);
        if (!bytes || *bytes < 1 || *bytes > 8)
            return false;
        part.format = TemplatePart::Format::Hex;
        part.hexBytes = last ? -static_cast<int>(*bytes) : static_cast<int>(*bytes);
        return true;
    }
    return false;
}

std::string decimal(std::uint64_t value, unsigned digits)
{
    std::string text = std::to_string(value);
    if (text.size() < digits)
        text.insert(0, digits - text.size(), '0');
    return text;
}

std::string hexBytes(std::uint64_t value, unsigned width, int which)
{
    unsigned skip = 0;  // most significant bytes left out
    unsigned count = width;
    if (which > 0)
        count = static_cast<unsigned>(which);
    else if (which < 0) {
        count = static_cast<unsigned>(-which);
        skip = width - count;
    }
    std::string text;
    for (unsigned i = skip; i < skip + count && i < width; ++i) {
        const unsigned byte = static_cast<unsigned>(value >> (8 * (width - 1 - i))) & 0xff;
        text += "0123456789ABCDEF"[byte >> 4];
        text += "0123456789ABCDEF"[byte & 0xf];
    }
    return text;
}

}  // namespace

std::optional<std::vector<TemplatePart>> parseTemplate(const std::string& text, std::string& error)
{
    std::vector<TemplatePart> parts;
    std::string literal;
    const auto flush = [&] {
        if (!literal.empty())
            parts.push_back({TemplatePart::Format::Literal, literal, 0, 0});
        literal.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!isPrintable(c)) {
            error = "it holds a character that is not printable ASCII";
            return std::nullopt;
        }
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                literal += '}';
                ++i;
                continue;
            }
            error = "a '}' without its '{' (}} is a brace)";
            return std::nullopt;
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            literal += '{';
            ++i;
            continue;
        }
        const std::size_t close = text.find('}', i + 1);
        if (close == std::string::npos) {
            error = "a '{' without its '}' ({{ is a brace)";
            return std::nullopt;
        }
        const std::string inside = text.substr(i + 1, close - i - 1);
        if (inside.find('{') != std::string::npos) {
            error = "a '{' inside {" + inside + "}";
            return std::nullopt;
        }
        TemplatePart part;
        part.format = TemplatePart::Format::Plain;
        const std::size_t colon = inside.find(':');
        part.text = inside.substr(0, colon);
        if (!isIdentitySpaceName(part.text)) {
            error = "{" + inside + "} does not name a field (letters, digits, '-' and '_')";
            return std::nullopt;
        }
        if (colon != std::string::npos && !parseFormat(inside.substr(colon + 1), part)) {
            error = "{" + inside + "} has an unknown format '" + inside.substr(colon + 1) +
                    "' (d, 0Nd, hex, hex:N or hex:-N, N from 1 to 8)";
            return std::nullopt;
        }
        flush();
        parts.push_back(std::move(part));
        i = close;
    }
    flush();
    return parts;
}

std::string templateUseError(const TemplatePart& part, const TemplateSource& source)
{
    switch (part.format) {
    case TemplatePart::Format::Literal:
        return {};
    case TemplatePart::Format::Plain:
        if (!source.isNumber && !source.text)
            return "'" + part.text + "' holds bytes, not a text or a number";
        return {};
    case TemplatePart::Format::Decimal:
    case TemplatePart::Format::Hex:
        if (!source.isNumber)
            return "'" + part.text + "' is a text, not a number";
        if (part.format == TemplatePart::Format::Hex &&
            static_cast<unsigned>(part.hexBytes < 0 ? -part.hexBytes : part.hexBytes) > source.width)
            return "'" + part.text + "' has " + std::to_string(source.width) +
                   (source.width == 1 ? " byte" : " bytes") + ", fewer than {" + part.text + ":hex:" +
                   std::to_string(part.hexBytes) + "} takes";
        return {};
    }
    return {};
}

std::string renderTemplate(const std::vector<TemplatePart>& parts,
                           const std::function<const TemplateSource*(const std::string&)>& lookup)
{
    std::string text;
    for (const TemplatePart& part : parts) {
        if (part.format == TemplatePart::Format::Literal) {
            text += part.text;
            continue;
        }
        const TemplateSource* source = lookup(part.text);
        if (!source || !templateUseError(part, *source).empty())
            continue;
        switch (part.format) {
        case TemplatePart::Format::Plain:
            text += source->isNumber ? std::to_string(source->number) : *source->text;
            break;
        case TemplatePart::Format::Decimal:
            text += decimal(source->number, part.digits);
            break;
        case TemplatePart::Format::Hex:
            text += hexBytes(source->number, source->width, part.hexBytes);
            break;
        case TemplatePart::Format::Literal:
            break;
        }
    }
    return text;
}

}  // namespace halyard
