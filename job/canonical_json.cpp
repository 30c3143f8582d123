// The canonical JSON text: sorted keys, no blanks, jq's string escapes.
#include "job/canonical_json.h"

#include <cstdio>

namespace halyard::job {

std::string canonicalString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

void CanonicalValue::append(std::string& out) const
{
    if (const bool* b = std::get_if<bool>(&m_value)) {
        out += *b ? "true" : "false";
    } else if (const std::int64_t* n = std::get_if<std::int64_t>(&m_value)) {
        out += std::to_string(*n);
    } else if (const std::string* s = std::get_if<std::string>(&m_value)) {
        out += canonicalString(*s);
    } else if (const Array* a = std::get_if<Array>(&m_value)) {
        out += '[';
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (i != 0)
                out += ',';
            (*a)[i].append(out);
        }
        out += ']';
    } else {
        const Object& o = std::get<Object>(m_value);
        out += '{';
        bool first = true;
        for (const auto& [key, value] : o) {  // std::map: keys in byte order, as jq -S sorts them
            if (!first)
                out += ',';
            first = false;
            out += canonicalString(key);
            out += ':';
            value.append(out);
        }
        out += '}';
    }
}

std::string CanonicalValue::text() const
{
    std::string out;
    append(out);
    return out;
}

}  // namespace halyard::job
