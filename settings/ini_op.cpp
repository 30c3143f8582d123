// CIniOp over IniFile: the settings file's path, its creation at start-up,
// and the text and True/False reads of its keys.
#include "settings/ini_op.h"

#include "settings/ini_file.h"

#include "settings/file_io.h"

#include <filesystem>
#include <system_error>

namespace halyard {
namespace {

constexpr const char* kWrittenLineEnd = "\n";

// The working directory as a UTF-8 byte string; "." when it cannot be told
// (it was removed, say), so that the file still lands in a relative place
// rather than in the root folder.
std::string workingDirectory()
{
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error || current.empty())
        return ".";
    const std::u8string utf8 = current.u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace

void CIniOp::Init() { Init(workingDirectory()); }

void CIniOp::Init(const std::string& folder)
{
    m_filePath = folder.empty() ? "." : folder;
    if (m_filePath.back() != '/')
        m_filePath += '/';
    m_filePath += kMainWindowCaption;
    m_filePath += kSettingsFileExtension;
    touchFile(m_filePath);
    m_section = kSettingsSection;
}

std::string CIniOp::ReadContent() const
{
    std::string content;
    if (!m_filePath.empty())
        readIniFileContent(m_filePath, content);  // leaves content empty when the file cannot be read
    return content;
}

std::string CIniOp::ReadText(const std::string& key, const std::string& defaultValue, std::size_t maxChars) const
{
    return ReadTextFrom(ReadContent(), key, defaultValue, maxChars);
}

bool CIniOp::ReadBool(const std::string& key, bool defaultValue) const
{
    return ReadBoolFrom(ReadContent(), key, defaultValue);
}

std::string CIniOp::ReadTextFrom(std::string_view content, const std::string& key, const std::string& defaultValue,
                                 std::size_t maxChars)
{
    return readIniValue(content, kSettingsSection, key, defaultValue, maxChars);
}

bool CIniOp::ReadBoolFrom(std::string_view content, const std::string& key, bool defaultValue)
{
    const std::string text =
        ReadTextFrom(content, key, defaultValue ? kSettingsTrue : kSettingsFalse, kSettingsBoolMaxChars);
    return text == "True" || text == "true";
}

bool CIniOp::WriteText(const std::string& key, const std::string& value) const
{
    if (m_filePath.empty())
        return false;
    return IniFile(m_filePath).write(m_section, key, value);
}

bool CIniOp::WriteAll(const Entries& entries) const
{
    if (m_filePath.empty())
        return false;
    const std::optional<std::string> content = ContentFor(entries);
    return content && IniFile(m_filePath).replaceContent(*content);
}

std::optional<std::string> CIniOp::ContentFor(const Entries& entries)
{
    std::string content = std::string("[") + kSettingsSection + "]" + kWrittenLineEnd;
    for (const auto& [key, value] : entries) {
        if (!isValidIniName(key, false))
            return std::nullopt;
        content += key;
        content += '=';
        content += sanitizeIniValue(value);
        content += kWrittenLineEnd;
    }
    return content;
}

}  // namespace halyard
