// The recent-file lists: restoring a stored value (split, first path, sort,
// duplicates, drop-down of existing files) and updating it before a save.
#include "settings_test_util.h"

#include "settings/recent_files.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halyard {
namespace {

using Paths = std::vector<std::string>;
using test::TempFolder;
using test::writeWholeFile;

// Tables of cases drive both directions of the recent-file handling. restoreRecentList turns a
// stored text into a sorted list, a drop-down and a file path; updateRecentList puts the combo
// text in front of a list and returns the text to store. Sorting loses the stored order, so the
// first path survives only as filePath. Whether a path exists is decided by a function passed in,
// except in the one test that uses real files. In a RestoreCase, paths not named in existing count
// as missing, and filePath is nullopt when the value holds no path.
struct RestoreCase {
    const char* what;
    const char* value;
    std::set<std::string> existing;
    Paths elements;
    Paths dropDown;
    std::optional<std::string> filePath;
};

TEST(RestoreRecentListTest, SplitsSortsAndShowsExistingFiles)
{
    // In ";x;;y" the empty pieces go before the first path is chosen, so the file path is x and
    // not an empty text. Sorting compares unsigned bytes: B (0x42), a (0x61), then 0xC3; as signed
    // values 0xC3 would come first. A missing path leaves only the drop-down and stays in
    // elements.
    const RestoreCase cases[] = {
        {"b, a, b: each once, sorted; the first is the file path", "/w/b.bin;/w/a.bin;/w/b.bin;",
         {"/w/a.bin", "/w/b.bin"}, {"/w/a.bin", "/w/b.bin"}, {"/w/a.bin", "/w/b.bin"}, "/w/b.bin"},
        {"a missing first path is still the file path", "/w/gone.bin;/w/a.bin;", {"/w/a.bin"},
         {"/w/a.bin", "/w/gone.bin"}, {"/w/a.bin"}, "/w/gone.bin"},
        {"empty value", "", {}, {}, {}, std::nullopt},
        {"only separators", ";;", {}, {}, {}, std::nullopt},
        {"empty pieces skipped, no final separator", ";x;;y", {"x", "y"}, {"x", "y"}, {"x", "y"}, "x"},
        {"byte order: upper case first, UTF-8 last", "b;\xC3\xA9;a;B;A;", {}, {"A", "B", "a", "b", "\xC3\xA9"}, {},
         "b"},
        {"case makes different paths", "a.bin;A.bin;a.bin;", {"a.bin", "A.bin"}, {"A.bin", "a.bin"},
         {"A.bin", "a.bin"}, "a.bin"},
        {"blanks are part of a path", " a ;a;", {"a"}, {" a ", "a"}, {"a"}, " a "},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        const RestoredRecentList restored =
            restoreRecentList(c.value, [&](const std::string& path) { return c.existing.count(path) > 0; });
        EXPECT_EQ(restored.elements, c.elements);
        EXPECT_EQ(restored.dropDown, c.dropDown);
        EXPECT_EQ(restored.filePath, c.filePath);
    }
}

// What the dialog then selects: b.bin in the first case; nothing when the
// file path is missing from the drop-down.
TEST(RestoreRecentListTest, SelectionFollowsTheFilePath)
{
    const auto exists = [](const std::string& path) { return path != "/w/gone.bin"; };
    const RestoredRecentList both = restoreRecentList("/w/b.bin;/w/a.bin;/w/b.bin;", exists);
    // The index counts in the sorted drop-down {a.bin, b.bin}, where b.bin is 1, although it comes
    // first in the stored text.
    EXPECT_EQ(findItemByPrefix(both.dropDown, *both.filePath), 1);
    const RestoredRecentList gone = restoreRecentList("/w/gone.bin;/w/a.bin;", exists);
    EXPECT_EQ(findItemByPrefix(gone.dropDown, *gone.filePath), -1);
}

TEST(RestoreRecentListTest, OnlyExistingRegularFilesAreOffered)
{
    TempFolder folder;
    const std::string present = folder.path("h\xC3\xA9 app.bin");
    const std::string missing = folder.path("missing.bin");
    const std::string directory = folder.path("dir.bin");
    writeWholeFile(present, "data");
    // The directory does exist, so a check for mere existence would wrongly offer it.
    std::filesystem::create_directory(directory);

    // Without a second argument the function looks at the disk itself.
    const RestoredRecentList restored = restoreRecentList(missing + ";" + present + ";" + directory + ";");
    // All three paths stay in the list, so a missing one is not forgotten.
    EXPECT_EQ(restored.elements.size(), 3u);
    EXPECT_EQ(restored.dropDown, Paths{present});
    EXPECT_EQ(restored.filePath, missing);
}

// Each case starts with an empty drop-down, so dropDownAdded is exactly what the update appended.
struct UpdateCase {
    const char* what;
    Paths list;
    std::string comboText;
    Paths listAfter;
    Paths dropDownAdded;
    std::string value;
};

TEST(UpdateRecentListTest, PutsTheCurrentPathInFront)
{
    const std::string longPath(3000, 'p');
    // Whether a path is new is judged by the list, not the drop-down: the known /w/b.bin moves to
    // the front but is not added to the empty drop-down. A path with ; is kept out because
    // "/w/x;y.bin" would come back as "/w/x" and "y.bin".
    const UpdateCase cases[] = {
        {"a new path, blanks dropped, joins the drop-down", {"/w/a.bin", "/w/b.bin"}, " \t/w/c.bin  ",
         {"/w/c.bin", "/w/a.bin", "/w/b.bin"}, {"/w/c.bin"}, "/w/c.bin;/w/a.bin;/w/b.bin;"},
        {"a known path moves to the front", {"/w/a.bin", "/w/b.bin", "/w/c.bin"}, "/w/b.bin",
         {"/w/b.bin", "/w/a.bin", "/w/c.bin"}, {}, "/w/b.bin;/w/a.bin;/w/c.bin;"},
        {"the front path stays once", {"/w/a.bin", "/w/b.bin"}, "/w/a.bin", {"/w/a.bin", "/w/b.bin"}, {},
         "/w/a.bin;/w/b.bin;"},
        {"into an empty list", {}, "/w/a.bin", {"/w/a.bin"}, {"/w/a.bin"}, "/w/a.bin;"},
        {"comparison is exact", {"/w/A.bin"}, "/w/a.bin", {"/w/a.bin", "/w/A.bin"}, {"/w/a.bin"},
         "/w/a.bin;/w/A.bin;"},
        {"empty text leaves the list", {"/w/a.bin"}, "", {"/w/a.bin"}, {}, "/w/a.bin;"},
        {"blank text leaves the list", {"/w/a.bin"}, " \t ", {"/w/a.bin"}, {}, "/w/a.bin;"},
        {"a path with ; is kept out", {"/w/a.bin"}, "/w/x;y.bin", {"/w/a.bin"}, {}, "/w/a.bin;"},
        {"a path with a line break is kept out", {"/w/a.bin"}, "/w/x\ny.bin", {"/w/a.bin"}, {}, "/w/a.bin;"},
        {"the text is read up to 2047 characters", {}, longPath, {longPath.substr(0, 2047)},
         {longPath.substr(0, 2047)}, longPath.substr(0, 2047) + ";"},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The update changes its list in place, so it works on a copy of the constant case.
        Paths list = c.list;
        Paths dropDown;
        // This call does the update as well as returning the value, so it has to come before the
        // two checks below.
        EXPECT_EQ(updateRecentList(list, c.comboText, dropDown), c.value);
        EXPECT_EQ(list, c.listAfter);
        EXPECT_EQ(dropDown, c.dropDownAdded);
    }
}

// Saving twice with the same path, then starting again: the path is stored
// once, comes back as the file path, and the list keeps every other path.
TEST(UpdateRecentListTest, SavedListRestoresWithThePathFirst)
{
    const auto exists = [](const std::string&) { return true; };
    RestoredRecentList restored = restoreRecentList("/w/b.bin;/w/a.bin;", exists);
    // The list is already sorted to a.bin, b.bin here, which is why the saved value below ends in
    // a.bin;b.bin and not in the order first stored.
    Paths list = restored.elements;
    Paths dropDown = restored.dropDown;
    updateRecentList(list, "  /w/c.bin ", dropDown);
    // The first call trimmed the blanks and added /w/c.bin to list and drop-down. This one finds
    // it in the list, so neither gets it twice.
    const std::string value = updateRecentList(list, "/w/c.bin", dropDown);
    EXPECT_EQ(value, "/w/c.bin;/w/a.bin;/w/b.bin;");
    EXPECT_EQ(dropDown, (Paths{"/w/a.bin", "/w/b.bin", "/w/c.bin"}));

    restored = restoreRecentList(value, exists);
    // Sorting puts c.bin last in elements; it is the file path because it comes first in the
    // stored text.
    EXPECT_EQ(restored.filePath, "/w/c.bin");
    EXPECT_EQ(restored.elements, (Paths{"/w/a.bin", "/w/b.bin", "/w/c.bin"}));
}

TEST(UpdateRecentListTest, JoinPutsASeparatorAfterEachPath)
{
    // The separator ends each path instead of standing between two, so an empty list gives an
    // empty text and a single path still gets one.
    EXPECT_EQ(joinRecentList({}), "");
    EXPECT_EQ(joinRecentList({"a"}), "a;");
    EXPECT_EQ(joinRecentList({"a", "b c"}), "a;b c;");
    EXPECT_TRUE(isStorableRecentPath("/w/a b.bin"));
    EXPECT_FALSE(isStorableRecentPath("/w/a;b.bin"));
    // A carriage return alone is enough to refuse a path, since a value written to the settings
    // file is cut at a line break.
    EXPECT_FALSE(isStorableRecentPath("/w/a\rb.bin"));
}

}  // namespace
}  // namespace halyard
