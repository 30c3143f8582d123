// The recent-file lists behind the application and NVDS file combos: what a
// stored list value restores at start-up, and how the list is updated with the
// combo's text before a save. The stored value is every path followed by ";".
//
// A path that holds ";" (or a line break) cannot be stored: it would come back
// split into pieces. Such a path is kept out of the list, which stays as it
// was, so it is neither saved nor added to the drop-down.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

inline constexpr char kRecentPathSeparator = ';';
inline constexpr std::size_t kComboTextMaxChars = 2047;

using FileExistsCheck = std::function<bool(const std::string& path)>;

// True when path (UTF-8) names an existing regular file.
bool isExistingRegularFile(const std::string& path);

// True when path can go into a list value: no ";", CR or LF in it.
bool isStorableRecentPath(const std::string& path);

struct RestoredRecentList {
    std::vector<std::string> elements;      // the whole list, sorted, each path once
    std::vector<std::string> dropDown;      // the elements whose file exists, in list order
    std::optional<std::string> filePath;    // the list's first stored path, when there is one
};

// Restores a list from its stored value into the empty list that the dialog
// starts with: the value is split at every ";" into its non-empty pieces; the
// first piece becomes the file path (also when its file is missing); the list
// is sorted byte-wise (stable) and adjacent duplicates removed; the elements
// whose file exists make the drop-down. An empty value, or one with no
// non-empty piece, gives an empty result and no file path. The dialog then
// selects the file path in the combo with findItemByPrefix.
RestoredRecentList restoreRecentList(const std::string& value, const FileExistsCheck& exists = isExistingRegularFile);

// Updates list with the combo's text before a save and returns the value to
// store. An empty text (also after trimming white space at both ends) leaves
// the list unchanged. Otherwise the trimmed path is taken out of the list
// where it is (exact comparison) or, when it was not there, appended to
// dropDown (the combo's drop-down entries); then it is put at the front.
// The text is read as the dialog reads a combo, cut to 2047 characters.
std::string updateRecentList(std::vector<std::string>& list, const std::string& comboText,
                             std::vector<std::string>& dropDown);

// The stored value: every element followed by ";".
std::string joinRecentList(const std::vector<std::string>& list);

}  // namespace halyard
