// The settings file's access to the file system on Windows, with the
// standard library alone: only regular files are read; a file is replaced
// by writing a temporary file beside it and renaming it over the old one.
#include "settings/file_io.h"
#include "settings/ini_file.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

namespace halyard {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

std::mutex& writeMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::u8path(utf8);
}

}  // namespace

std::string temporaryPathFor(const std::string& path)
{
    // One writer per process at a time (writeMutex); a number drawn once per
    // process tells its temporary files from another process's.
    static const unsigned tag = std::random_device{}();
    return path + "." + std::to_string(tag) + ".tmp";
}

IniFileRead readIniFileContent(const std::string& path, std::string& content)
{
    content.clear();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(pathOf(path), error);
    if (!std::filesystem::exists(status))
        return IniFileRead::Missing;
    if (!std::filesystem::is_regular_file(status))
        return IniFileRead::Unreadable;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return IniFileRead::Unreadable;
    // One byte past the limit tells a file at the limit from a larger one.
    char chunk[kReadChunkBytes];
    while (content.size() <= kIniMaxFileBytes) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        content.append(chunk, got);
        if (got < sizeof chunk)
            break;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        content.clear();
        return IniFileRead::Unreadable;
    }
    return readWithinLimit(content);
}

bool writeFileAtomically(const std::string& path, std::string_view content)
{
    if (path.empty())
        return false;
    const std::lock_guard<std::mutex> lock(writeMutex());
    std::error_code error;
    const std::filesystem::file_status old = std::filesystem::status(pathOf(path), error);
    if (std::filesystem::exists(old) && !std::filesystem::is_regular_file(old))
        return false;  // never replace a folder or a device

    const std::string temp = temporaryPathFor(path);
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (ok)
        std::filesystem::rename(pathOf(temp), pathOf(path), error);  // replaces the old file
    if (!ok || error) {
        std::filesystem::remove(pathOf(temp), error);
        return false;
    }
    return true;
}

void touchFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file)
        std::fclose(file);
}

}  // namespace halyard
