// Fuzz target for the settings file reader. The input is the file's content.
// The INI reader and AppSettings take it apart in memory, through the same
// entry points that the file reads end in (readIniValue, AppSettings::loadFrom,
// CIniOp::ContentFor); one input in kFileRoundTripShare also goes through a
// real settings file, so that the file path stays covered without costing
// every input its file writes and flushes. Checks: every text read keeps to
// its limit, a key written with setIniValue reads back as written, what
// AppSettings saves loads back to the same settings, and the file path reads
// and writes exactly what the in-memory path does.
#include "fuzz/fuzz_input.h"
#include "settings/ini_file.h"
#include "settings/ini_op.h"
#include "settings/settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

using halyard::fuzz::FuzzInput;

namespace {

// One input in this many takes the file round trip (chosen by a hash of the
// input, so that replaying an input repeats what it did).
constexpr std::uint32_t kFileRoundTripShare = 64;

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

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FNV-1a over the input.
std::uint32_t inputHash(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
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

// AppSettings from content, and what saving them writes; the written bytes
// load back to the same settings.
struct Loaded {
    halyard::AppSettings settings;
    std::string saved;
};

Loaded checkLoadSaveLoad(std::string_view content)
{
    Loaded loaded;
    loaded.settings.loadFrom(content);
    const auto entries = loaded.settings.entries();
    for (const auto& [key, value] : entries)
        FUZZ_CHECK(value.size() <= halyard::kSettingsValueMaxChars);

    const std::optional<std::string> saved = halyard::CIniOp::ContentFor(entries);
    FUZZ_CHECK(saved.has_value());
    loaded.saved = *saved;
    halyard::AppSettings again;
    again.loadFrom(loaded.saved);
    FUZZ_CHECK(again.entries() == entries);
    return loaded;
}

// The same through the settings file: a load gives what loadFrom gave, a
// save writes the bytes that ContentFor gave, and they load back again.
void checkFileRoundTrip(std::string_view content, const Loaded& loaded, std::uint8_t limit)
{
    const std::string& folder = scratchFolder();
    halyard::CIniOp ini;
    writeFile(folder + "/" + halyard::kMainWindowCaption + halyard::kSettingsFileExtension, content);
    ini.Init(folder);
    FUZZ_CHECK(ini.ReadContent() == content);
    halyard::AppSettings first;
    first.load(ini);
    FUZZ_CHECK(first.entries() == loaded.settings.entries());

    FUZZ_CHECK(first.save(ini));
    FUZZ_CHECK(readFile(ini.filePath()) == loaded.saved);
    halyard::AppSettings second;
    second.load(ini);
    FUZZ_CHECK(second.entries() == first.entries());

    const halyard::IniFile file(folder + "/raw.ini");
    writeFile(file.path(), content);
    FUZZ_CHECK(file.read(halyard::kSettingsSection, "OSC", "16", limit) ==
               halyard::readIniValue(content, halyard::kSettingsSection, "OSC", "16", limit));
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
    FUZZ_CHECK(halyard::readIniValue(content, halyard::kSettingsSection, "OSC", "16", limit).size() <= limit);

    const Loaded loaded = checkLoadSaveLoad(content);
    if (inputHash(data, size) % kFileRoundTripShare == 0)
        checkFileRoundTrip(content, loaded, limit);
    return 0;
}
