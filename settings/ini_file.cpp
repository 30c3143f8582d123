// The INI profile semantics (see ini_file.h) over the file's bytes, and the
// atomic whole-file writer. Reading and editing keep every byte they do not
// have to change, so a hand-edited file keeps its comments, order and line
// ends when one key is written.
#include "settings/ini_file.h"

#include "settings/file_io.h"

#include <algorithm>

namespace halyard {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultLineEnd = "\n";
constexpr std::string_view kLineBreaksAndNul("\r\n\0", 3);

// The blanks that the profile functions drop around names and values; 0x1A
// is the end-of-file mark that old DOS editors left at the end of a file.
bool isIniBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == '\x1A';
}

std::string_view trimIni(std::string_view text)
{
    while (!text.empty() && isIniBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isIniBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

std::size_t bomLength(std::string_view content) { return content.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0; }

// One line of the file as offsets into the content.
struct IniLine {
    std::size_t begin = 0;  // its first byte
    std::size_t end = 0;    // one past its last byte, before the line end
    std::size_t next = 0;   // the first byte of the following line
};

// Walks the lines of content; LF, CRLF and a lone CR each end a line.
class LineScanner {
public:
    explicit LineScanner(std::string_view content) : m_content(content), m_pos(bomLength(content)) {}

    bool next(IniLine& line)
    {
        if (m_pos >= m_content.size())
            return false;
        line.begin = m_pos;
        const std::size_t brk = m_content.find_first_of("\r\n", m_pos);
        line.end = brk == std::string_view::npos ? m_content.size() : brk;
        line.next = line.end;
        if (line.next < m_content.size()) {
            const bool crlf = m_content[line.next] == '\r' && line.next + 1 < m_content.size()
                              && m_content[line.next + 1] == '\n';
            line.next += crlf ? 2 : 1;
        }
        m_pos = line.next;
        return true;
    }

private:
    std::string_view m_content;
    std::size_t m_pos;
};

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;
    std::string_view value;
};

ParsedLine parseLine(std::string_view text)
{
    std::string_view start = text;
    while (!start.empty() && isIniBlank(start.front()))
        start.remove_prefix(1);
    if (start.starts_with('[')) {
        const std::size_t close = start.rfind(']');
        if (close != std::string_view::npos)
            return {LineKind::Section, trimIni(start.substr(1, close - 1)), {}};
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return {};
    std::string_view value = text.substr(equals + 1);
    value = value.substr(0, value.find('\0'));
    return {LineKind::Key, trimIni(text.substr(0, equals)), trimIni(value)};
}

// Where a key is, or would go, in the first section of the given name.
struct Location {
    bool sectionFound = false;
    bool keyFound = false;
    IniLine keyLine;   // the key's first line, when keyFound
    IniLine lastLine;  // the section's last key line, or its header
    std::string_view value;
};

Location locate(std::string_view content, std::string_view section, std::string_view key)
{
    Location where;
    bool inside = false;
    LineScanner scanner(content);
    IniLine line;
    while (scanner.next(line)) {
        const ParsedLine parsed = parseLine(content.substr(line.begin, line.end - line.begin));
        if (parsed.kind == LineKind::Section) {
            if (inside)
                break;  // the first occurrence of the section has ended
            if (equalsIgnoringCase(parsed.name, section)) {
                inside = true;
                where.sectionFound = true;
                where.lastLine = line;
            }
            continue;
        }
        if (!inside || parsed.kind != LineKind::Key)
            continue;
        if (equalsIgnoringCase(parsed.name, key)) {
            where.keyFound = true;
            where.keyLine = line;
            where.value = parsed.value;
            break;
        }
        where.lastLine = line;
    }
    return where;
}

// The line end of the file's first line, so that added lines match the rest.
std::string_view lineEndOf(std::string_view content)
{
    const std::size_t brk = content.find_first_of("\r\n");
    if (brk == std::string_view::npos)
        return kDefaultLineEnd;
    if (content[brk] == '\n')
        return "\n";
    return (brk + 1 < content.size() && content[brk + 1] == '\n') ? std::string_view("\r\n") : std::string_view("\r");
}

}  // namespace

std::string_view sanitizeIniValue(std::string_view value)
{
    return value.substr(0, value.find_first_of(kLineBreaksAndNul));
}

bool isValidIniName(std::string_view name, bool isSection)
{
    if (name.empty() || trimIni(name).size() != name.size())
        return false;
    if (name.find_first_of(kLineBreaksAndNul) != std::string_view::npos)
        return false;
    if (isSection)
        return name.find(']') == std::string_view::npos;
    return name.find('=') == std::string_view::npos && name.front() != '[';
}

std::optional<std::string> findIniValue(std::string_view content, std::string_view section, std::string_view key)
{
    const Location where = locate(content, section, key);
    if (!where.keyFound)
        return std::nullopt;
    return std::string(where.value);
}

std::string setIniValue(std::string_view content, std::string_view section, std::string_view key,
                        std::string_view value)
{
    const std::string_view eol = lineEndOf(content);
    std::string keyLine(key);
    keyLine += '=';
    keyLine += sanitizeIniValue(value);

    std::string out(content);
    const Location where = locate(content, section, key);
    if (where.keyFound) {
        out.replace(where.keyLine.begin, where.keyLine.end - where.keyLine.begin, keyLine);
    } else if (where.sectionFound) {
        const IniLine& last = where.lastLine;
        if (last.next == last.end)  // the file's last line, without a line end
            out.insert(last.end, std::string(eol) + keyLine);
        else
            out.insert(last.next, keyLine + std::string(eol));
    } else {
        if (out.size() > bomLength(out) && out.back() != '\n' && out.back() != '\r')
            out += eol;
        out += '[';
        out += section;
        out += ']';
        out += eol;
        out += keyLine;
        out += eol;
    }
    return out;
}

IniFileRead readWithinLimit(std::string& content)
{
    if (content.size() > kIniMaxFileBytes) {
        content.resize(kIniMaxFileBytes);
        return IniFileRead::Truncated;
    }
    return IniFileRead::Complete;
}

std::string readIniValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::size_t maxChars)
{
    std::optional<std::string> found = findIniValue(content, section, key);
    std::string result = found ? std::move(*found) : std::string(defaultValue);
    if (result.size() > maxChars)
        result.resize(maxChars);
    return result;
}

std::string IniFile::read(std::string_view section, std::string_view key, std::string_view defaultValue,
                          std::size_t maxChars) const
{
    // A missing or unreadable file leaves content empty: every key then gives its default.
    std::string content;
    readIniFileContent(m_path, content);
    return readIniValue(content, section, key, defaultValue, maxChars);
}

bool IniFile::write(std::string_view section, std::string_view key, std::string_view value) const
{
    if (!isValidIniName(section, true) || !isValidIniName(key, false))
        return false;
    std::string content;
    const IniFileRead state = readIniFileContent(m_path, content);
    // Rewriting a file that was not read in full would lose what was not read.
    if (state == IniFileRead::Truncated || state == IniFileRead::Unreadable)
        return false;
    return writeFileAtomically(m_path, setIniValue(content, section, key, value));
}

}  // namespace halyard
