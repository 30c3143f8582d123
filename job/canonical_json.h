// A small JSON value and its one canonical text: object keys sorted by their
// bytes, no blanks, strings escaped exactly as jq prints them (only '"', '\\'
// and control characters; everything else as its UTF-8 bytes), integers in
// decimal. The job's manifest is written this way so that `jq -cjS` of the
// file prints the very bytes its digest was taken over.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace halyard::job {

class CanonicalValue {
public:
    using Array = std::vector<CanonicalValue>;
    using Object = std::map<std::string, CanonicalValue>;

    CanonicalValue(bool value) : m_value(value) {}
    CanonicalValue(std::int64_t value) : m_value(value) {}
    CanonicalValue(int value) : m_value(static_cast<std::int64_t>(value)) {}
    CanonicalValue(std::string value) : m_value(std::move(value)) {}
    CanonicalValue(const char* value) : m_value(std::string(value)) {}
    CanonicalValue(Array value) : m_value(std::move(value)) {}
    CanonicalValue(Object value) : m_value(std::move(value)) {}

    std::string text() const;

private:
    void append(std::string& out) const;
    std::variant<bool, std::int64_t, std::string, Array, Object> m_value;
};

// A JSON string literal as jq prints one.
std::string canonicalString(const std::string& text);

}  // namespace halyard::job
