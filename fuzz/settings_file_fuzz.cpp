// Fuzz target for the settings file reader. The input is the file's content:
// the INI reader looks keys up in it directly, and AppSettings loads from it
// as written to a settings file in a scratch folder. Checks: every text read
// keeps to its limit, a key written with setIniValue reads back as written,
// and loading what AppSettings saved gives the same settings again.
#include "fuzz/fuzz_input.h"
#include "settings/ini_file.h"
#include "settings/ini_op.h"
#include "settings/settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

using halyard::fuzz::FuzzInput;

namespace {

// One scratch folder per process, in memory where the system has /dev/shm
// (the settings writer flushes every file to disk); removed at exit.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        m_path = (base / "halyard-fuzz-XXXXXX").string();
        if (mkdtemp(m_path.data()) == nullptr)
            std::abort();
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

const std::string& scratchFolder()
{
    static const ScratchFolder folder;
    return folder.path();
}

void writeFile(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    FUZZ_CHECK(out.good());
}

// A value that survives a write unchanged: no blanks at its ends, no line
// break, no NUL.
std::string plainValue(FuzzInput& in)
{
    static constexpr std::string_view kAlphabet = "abcXYZ019;=[]#.-_";
    std::string value;
    for (std::uint8_t n = in.byte() % 24; n > 0; --n)
        value += kAlphabet[in.byte() % kAlphabet.size()];
    return value;
}

void checkSetThenFind(std::string_view content, const std::string& value)
{
    const std::string updated = halyard::setIniValue(content, halyard::kSettingsSection, "APPFILEPATH", value);
    const auto found = halyard::findIniValue(updated, "setting", "AppFilePath");
    FUZZ_CHECK(found.has_value());
    FUZZ_CHECK(*found == value);
}

void checkLoadSaveLoad(const std::string& folder, std::string_view content)
{
    halyard::CIniOp ini;
    writeFile(folder + "/" + halyard::kMainWindowCaption + halyard::kSettingsFileExtension, content);
    ini.Init(folder);
    halyard::AppSettings first;
    first.load(ini);
    for (const auto& [key, value] : first.entries())
        FUZZ_CHECK(value.size() <= halyard::kSettingsValueMaxChars);

    FUZZ_CHECK(first.save(ini));
    halyard::AppSettings second;
    second.load(ini);
    FUZZ_CHECK(second.entries() == first.entries());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t limit = in.byte();
    const std::string value = plainValue(in);
    const auto bytes = in.rest();
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    if (const auto found = halyard::findIniValue(content, halyard::kSettingsSection, "DEVICE"))
        FUZZ_CHECK(found->find('\0') == std::string::npos);
    checkSetThenFind(content, value);

    const std::string& folder = scratchFolder();
    checkLoadSaveLoad(folder, content);
    const halyard::IniFile file(folder + "/raw.ini");
    writeFile(file.path(), content);
    FUZZ_CHECK(file.read(halyard::kSettingsSection, "OSC", "16", limit).size() <= limit);
    return 0;
}
