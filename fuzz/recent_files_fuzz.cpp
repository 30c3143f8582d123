// Fuzz target for the recent-file lists: restoring a stored list value,
// updating the list with a combo text, and storing it again. The input is the
// combo text (length-prefixed) followed by the stored value. Checks the
// restored list's shape (sorted, each path once, drop-down = the existing
// ones in list order, file path = the first stored piece) and that a stored
// list restores to the same paths.
#include "fuzz/fuzz_input.h"
#include "settings/recent_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

using halyard::fuzz::FuzzInput;

namespace {

// A stand-in for the file system that any path can be fed to: deterministic,
// and true for about half of the paths.
bool pretendExists(const std::string& path) { return !path.empty() && (path.back() & 1) != 0; }

std::vector<std::string> nonEmptyPieces(const std::string& value)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : value) {
        if (c == halyard::kRecentPathSeparator) {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

void checkRestored(const halyard::RestoredRecentList& restored, const std::string& value)
{
    const auto pieces = nonEmptyPieces(value);
    auto expected = pieces;
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    FUZZ_CHECK(restored.elements == expected);

    std::vector<std::string> existing;
    std::copy_if(expected.begin(), expected.end(), std::back_inserter(existing), pretendExists);
    FUZZ_CHECK(restored.dropDown == existing);

    FUZZ_CHECK(restored.filePath.has_value() == !pieces.empty());
    if (!pieces.empty())
        FUZZ_CHECK(*restored.filePath == pieces.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::string comboText = in.shortString();
    const auto rest = in.rest();
    const std::string value(rest.begin(), rest.end());

    const auto restored = halyard::restoreRecentList(value, pretendExists);
    checkRestored(restored, value);

    auto list = restored.elements;
    auto dropDown = restored.dropDown;
    const std::string stored = halyard::updateRecentList(list, comboText, dropDown);
    FUZZ_CHECK(stored == halyard::joinRecentList(list));
    for (const auto& path : list)
        FUZZ_CHECK(!path.empty() && path.find(halyard::kRecentPathSeparator) == std::string::npos);

    const auto again = halyard::restoreRecentList(stored, pretendExists);
    checkRestored(again, stored);
    if (!list.empty())
        FUZZ_CHECK(again.filePath == list.front());
    return 0;
}
