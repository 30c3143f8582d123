// An INI profile file with the behaviour of the Windows profile functions
// (read a key with a default, write a key), done by hand so that it works the
// same on every platform, and a whole-file writer that replaces the file
// atomically so that a failed save never leaves a half-written file behind.
//
// How a file is read:
// - Lines end with LF, CRLF or a lone CR; a UTF-8 byte order mark at the start
//   is skipped. Values are 8-bit text taken byte for byte.
// - A section starts at a line whose first non-blank character is "[" and
//   that holds a "]"; its name is the text up to the last "]", blanks around
//   it dropped. A key line holds "="; the key is the text before the first
//   "=", the value the text after it, blanks around both dropped. Section and
//   key names match without regard to ASCII case. Other lines are ignored (a
//   ";" comment is a line whose key begins with ";", which no lookup names).
// - Keys before the first section belong to no section and are never found.
// - When a section name occurs twice, only its first occurrence counts; when a
//   key occurs twice in it, the first one counts (as with the Windows API).
// - NUL bytes and other binary garbage are ordinary bytes of a line; a value
//   ends at its first NUL byte, as the C string the Windows API fills would.
// - Lines may be of any length; the value read is cut to the caller's limit.
//   Files larger than kIniMaxFileBytes are not settings files: only their
//   first kIniMaxFileBytes are read, and writing a key into one fails.
// - A missing or unreadable file (or one that is not a regular file) reads as
//   empty, so every key gives its default.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halyard {

inline constexpr std::size_t kIniMaxFileBytes = 1024u * 1024u;  // a real settings file is a few kilobytes

// The value of key in the first section called section, or nothing when the
// section or the key is missing. content is the whole file.
std::optional<std::string> findIniValue(std::string_view content, std::string_view section, std::string_view key);

// What a read of key in section gives from a file whose bytes are content:
// the value cut to maxChars bytes, or defaultValue (cut the same way) when the
// section or the key is missing. IniFile::read is this over the file's bytes.
std::string readIniValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::size_t maxChars);

// content with key set to value in section: an existing key line is replaced
// in place; a missing key is added after the last key line of the section (or
// after its header); a missing section is added at the end of the file. Every
// other byte stays as it was. New lines take the line end of the file's first
// line (LF for a file without one). value is cut with sanitizeIniValue first.
std::string setIniValue(std::string_view content, std::string_view section, std::string_view key,
                        std::string_view value);

// A value as it can be written: cut at its first CR, LF or NUL byte, since
// a line break would end the line early and a NUL would end the read there.
std::string_view sanitizeIniValue(std::string_view value);

// True for a section or key name that can be written: not empty, no line
// break or NUL, no "=" in a key, no "]" in a section, no blank at either end.
bool isValidIniName(std::string_view name, bool isSection);

// Replaces the file at path with content as one step: the content goes to a
// temporary file in the same folder (temporaryPathFor), is flushed to disk,
// and is then renamed over the old file. On any failure the temporary file is
// removed, the old file is left byte for byte as it was and false comes back.
// A symbolic link at path is followed (its target is replaced); an existing
// file keeps its permission bits. path is a UTF-8 byte string.
bool writeFileAtomically(const std::string& path, std::string_view content);

// The temporary file that writeFileAtomically(path) writes first: beside
// path, named after it and the process id.
std::string temporaryPathFor(const std::string& path);

enum class IniFileRead {
    Complete,    // the whole file is in content
    Truncated,   // the file is larger than kIniMaxFileBytes; content holds its start
    Missing,     // nothing exists at the path
    Unreadable,  // it exists but cannot be read, or is not a regular file
};

// Reads the file at path (a UTF-8 byte string) into content, which is left
// empty unless the result is Complete or Truncated. Only regular files are
// opened, and without waiting, so that a FIFO cannot block the reader.
IniFileRead readIniFileContent(const std::string& path, std::string& content);

class IniFile {
public:
    explicit IniFile(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }

    // The value of key in section cut to maxChars bytes; defaultValue (cut the
    // same way) when the file, the section or the key is missing.
    std::string read(std::string_view section, std::string_view key, std::string_view defaultValue,
                     std::size_t maxChars) const;

    // Sets key in section to value (see setIniValue) and rewrites the file
    // atomically; a missing file is created. False when the names cannot be
    // written, the existing file cannot be read in full, or the write fails.
    bool write(std::string_view section, std::string_view key, std::string_view value) const;

    // Replaces the whole file with content, atomically.
    bool replaceContent(std::string_view content) const { return writeFileAtomically(m_path, content); }

private:
    std::string m_path;
};

}  // namespace halyard
