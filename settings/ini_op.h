// CIniOp: where the settings file lives and how its keys are read. The file
// is named after the main window's caption and sits in the working directory
// at start-up; all settings are in its one section, "Setting".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halyard {

// The caption of the main window; the settings file is named after it.
inline constexpr const char* kMainWindowCaption = "KX40x Halyard";
inline constexpr const char* kSettingsFileExtension = ".ini";
inline constexpr const char* kSettingsSection = "Setting";

// Read limits in characters (bytes), from the buffers of the profile reads.
inline constexpr std::size_t kSettingsValueMaxChars = 2047;
inline constexpr std::size_t kSettingsBoolMaxChars = 259;

inline constexpr const char* kSettingsTrue = "True";
inline constexpr const char* kSettingsFalse = "False";

class CIniOp {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    CIniOp() = default;
    virtual ~CIniOp() = default;

    // Forms the file path in the process's current working directory (see the
    // overload), as the main window does once at start-up.
    void Init();
    // Forms the file path folder + "/" + caption + ".ini", creates the file
    // empty when it is missing (an existing file is left untouched; a failure
    // to create it is not reported) and sets the section to "Setting". The
    // path is not cut to any length: a cut path would name another file.
    void Init(const std::string& folder);

    const std::string& filePath() const { return m_filePath; }
    const std::string& section() const { return m_section; }

    // The settings file's bytes as the reads below see them: empty before
    // Init and when the file is missing or unreadable; the first
    // kIniMaxFileBytes of a larger file.
    std::string ReadContent() const;

    // A text key: the stored value cut to maxChars, or defaultValue when the
    // file, the section or the key is missing (also before Init).
    std::string ReadText(const std::string& key, const std::string& defaultValue = {},
                         std::size_t maxChars = kSettingsValueMaxChars) const;

    // A True/False key, read with the default "True" or "False" and a limit of
    // 259 characters: true exactly when the text is "True" or "true", so
    // "TRUE", "1" or "yes" read as false.
    bool ReadBool(const std::string& key, bool defaultValue) const;

    // ReadText and ReadBool on content, the bytes of a settings file, instead
    // of the file itself: the reads above are these on ReadContent().
    static std::string ReadTextFrom(std::string_view content, const std::string& key,
                                    const std::string& defaultValue = {},
                                    std::size_t maxChars = kSettingsValueMaxChars);
    static bool ReadBoolFrom(std::string_view content, const std::string& key, bool defaultValue);

    // Sets one key and rewrites the file atomically; false on failure.
    bool WriteText(const std::string& key, const std::string& value) const;

    // Replaces the file, in one atomic write, with the section header and the
    // entries in their order, one "KEY=value" line each, lines ended by LF.
    // A value is cut at its first line break so that it cannot split its line.
    // False on failure, the old file then being left as it was.
    bool WriteAll(const Entries& entries) const;

    // The bytes that WriteAll writes for entries; nothing when a key cannot
    // be written (empty, or holding "=", a line break or blanks at its ends).
    static std::optional<std::string> ContentFor(const Entries& entries);

private:
    std::string m_filePath;
    std::string m_section;
};

}  // namespace halyard
