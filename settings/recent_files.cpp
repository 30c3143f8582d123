// Restoring and updating the recent-file lists of the two file combos.
#include "settings/recent_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace halyard {
namespace {

// White space as the C library's isspace knows it in the "C" locale.
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Blanks inside the text stay, only the ends are cut: " a b " ends with first 1 and last 4, giving
// "a b". In an all-blank text first runs up to last, and the result is empty.
std::string trimWhiteSpace(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isWhiteSpace(text[first]))
        ++first;
    while (last > first && isWhiteSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

}  // namespace

bool isExistingRegularFile(const std::string& path)
{
    // With the error_code overload, a path that cannot be examined gives false instead of an
    // exception. The bytes go through u8string so that they are taken as UTF-8 on every platform.
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
}

bool isStorableRecentPath(const std::string& path) { return path.find_first_of(";\r\n") == std::string::npos; }

RestoredRecentList restoreRecentList(const std::string& value, const FileExistsCheck& exists)
{
    RestoredRecentList restored;
    std::size_t start = 0;
    // start may equal the size once, after a trailing separator, and that pass adds nothing.
    // "a;;b;" gives "a" and "b", then start becomes 6 and the loop ends.
    while (start <= value.size()) {
        std::size_t end = value.find(kRecentPathSeparator, start);
        if (end == std::string::npos)
            end = value.size();
        if (end > start)
            restored.elements.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    // Must come before the sort, which loses the stored order: "b;a;" gives the file path "b"
    // although the elements end up as "a", "b".
    if (!restored.elements.empty())
        restored.filePath = restored.elements.front();

    // std::string compares as unsigned bytes: upper case sorts before lower case.
    std::stable_sort(restored.elements.begin(), restored.elements.end());
    // std::unique drops only neighbouring equals, so it relies on the sort above.
    restored.elements.erase(std::unique(restored.elements.begin(), restored.elements.end()), restored.elements.end());

    // A path whose file is missing stays in elements and so is stored again by a later save.
    for (const std::string& element : restored.elements) {
        if (exists(element))
            restored.dropDown.push_back(element);
    }
    return restored;
}

std::string updateRecentList(std::vector<std::string>& list, const std::string& comboText,
                             std::vector<std::string>& dropDown)
{
    const std::string path = trimWhiteSpace(comboText.substr(0, kComboTextMaxChars));
    if (path.empty() || !isStorableRecentPath(path))
        return joinRecentList(list);

    // The path moves to the front rather than being entered twice: "c" on the list a, b, c returns
    // "c;a;b;".
    const auto found = std::find(list.begin(), list.end(), path);
    if (found != list.end())
        list.erase(found);
    else
        dropDown.push_back(path);
    list.insert(list.begin(), path);
    return joinRecentList(list);
}

std::string joinRecentList(const std::vector<std::string>& list)
{
    std::string value;
    for (const std::string& element : list) {
        value += element;
        value += kRecentPathSeparator;
    }
    return value;
}

}  // namespace halyard
