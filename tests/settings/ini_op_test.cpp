// CIniOp: where Init puts the settings file and what it does to an existing
// one, and the text and True/False reads with their defaults and limits.
#include "settings_test_util.h"

#include "settings/ini_op.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace halyard {
namespace {

using namespace std::string_literals;
using test::readWholeFile;
using test::TempFolder;
using test::writeWholeFile;

// These tests check CIniOp by the values its reads return and by the exact bytes left on disk. The
// Init tests build the object by hand, because they vary what comes before Init and which folder
// it gets. The CIniOpReadTest fixture calls Init first, overwrites the file through store and then
// reads or writes through the same object. The last test ties the static functions that work on
// bytes to the members that work on the file.
const char* const kFileName = "KX40x Halyard.ini";

TEST(CIniOpInitTest, CreatesAnEmptyFileNamedAfterTheCaption)
{
    TempFolder folder;
    CIniOp ini;
    // Until Init runs, path and section are both empty, the state in which reads fall back to
    // their defaults and writes fail.
    EXPECT_EQ(ini.filePath(), "");
    EXPECT_EQ(ini.section(), "");

    ini.Init(folder.root());
    EXPECT_EQ(ini.filePath(), folder.path(kFileName));
    EXPECT_EQ(ini.section(), "Setting");
    EXPECT_TRUE(std::filesystem::is_regular_file(ini.filePath()));
    EXPECT_EQ(std::filesystem::file_size(ini.filePath()), 0u);
}

TEST(CIniOpInitTest, LeavesAnExistingFileUntouched)
{
    TempFolder folder;
    // The s suffix keeps the bytes after \0. A plain literal would end there, and the NUL and the
    // 0xFF byte would never reach the file.
    const std::string existing = "[Setting]\r\nDEVICE=KX40X\r\n\0garbage\xFF"s;
    writeWholeFile(folder.path(kFileName), existing);
    CIniOp ini;
    // The trailing slash must not show up in the path: the result equals the one built without it.
    ini.Init(folder.root() + "/");
    EXPECT_EQ(ini.filePath(), folder.path(kFileName));
    EXPECT_EQ(readWholeFile(ini.filePath()), existing);
}

TEST(CIniOpInitTest, UsesTheWorkingDirectory)
{
    TempFolder folder;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.root());
    CIniOp ini;
    ini.Init();
    // The working directory belongs to the whole process, so it is put back before any check can
    // fail. The checks below therefore also need a path that still leads to the file from another
    // directory.
    std::filesystem::current_path(previous);

    // Compares the folders themselves, not their spelling, as a working directory can come back
    // with symbolic links resolved.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(ini.filePath()).parent_path(), folder.root()));
    EXPECT_EQ(std::filesystem::path(ini.filePath()).filename(), kFileName);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path(kFileName)));
}

// A folder that cannot hold the file: Init goes on without a word, reads
// give their defaults and writes fail.
TEST(CIniOpInitTest, UncreatableFileIsNotAnError)
{
    TempFolder folder;
    // A regular file stands where the folder should be, so creating anything beneath it fails for
    // every user, root included.
    writeWholeFile(folder.path("plain"), "x");
    CIniOp ini;
    ini.Init(folder.path("plain"));
    EXPECT_EQ(ini.section(), "Setting");
    EXPECT_EQ(ini.ReadText("DEVICE", "d"), "d");
    EXPECT_TRUE(ini.ReadBool("VERIFY", true));
    EXPECT_FALSE(ini.WriteText("DEVICE", "KX40X"));
    EXPECT_FALSE(ini.WriteAll({{"DEVICE", "KX40X"}}));
}

TEST(CIniOpInitTest, BeforeInitReadsGiveDefaultsAndWritesFail)
{
    const CIniOp ini;
    EXPECT_EQ(ini.ReadText("DEVICE"), "");
    // The limit cuts the default as well as a stored value: "abc" with a limit of 2 gives "ab".
    EXPECT_EQ(ini.ReadText("DEVICE", "abc", 2), "ab");
    EXPECT_FALSE(ini.ReadBool("OTA", false));
    EXPECT_TRUE(ini.ReadBool("OTA", true));
    EXPECT_FALSE(ini.WriteText("DEVICE", "x"));
    EXPECT_FALSE(ini.WriteAll({}));
}

class CIniOpReadTest : public testing::Test {
protected:
    // Init has to come before store, which takes its target from filePath.
    void SetUp() override { ini.Init(folder.root()); }
    void store(const std::string& content) { writeWholeFile(ini.filePath(), content); }

    TempFolder folder;
    CIniOp ini;
};

struct BoolCase {
    std::string stored;  // the value text of the key
    bool expected;
};

TEST_F(CIniOpReadTest, ReadBoolIsTrueOnlyForTrueAndtrue)
{
    // The key is present in each case, so the default must have no say, even for an empty value.
    // Blanks around the value are dropped before the comparison, but the one inside "T rue" stays,
    // and quotes count as part of the text.
    const BoolCase cases[] = {
        {"True", true},   {"true", true},   {"  True \t", true}, {"TRUE", false}, {"tRUE", false},
        {"1", false},     {"yes", false},   {"True1", false},    {"", false},     {"False", false},
        {"T rue", false}, {"\"True\"", false},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.stored);
        store("[Setting]\nVERIFY=" + c.stored + "\n");
        EXPECT_EQ(ini.ReadBool("VERIFY", true), c.expected);
        EXPECT_EQ(ini.ReadBool("VERIFY", false), c.expected);
    }
}

TEST_F(CIniOpReadTest, ReadBoolGivesTheDefaultForAMissingKey)
{
    // VERIFY exists only in another section. A search that ignored sections would find False and
    // fail the check with default true.
    store("[Setting]\nOTHER=False\n[Elsewhere]\nVERIFY=False\n");
    EXPECT_TRUE(ini.ReadBool("VERIFY", true));
    EXPECT_FALSE(ini.ReadBool("VERIFY", false));
}

TEST_F(CIniOpReadTest, ReadTextCutsTo2047AndDefaultsToEmpty)
{
    // Section and key match in any letter case, and the blanks around "DEVICE = KX40X " are not
    // part of the key or the value.
    store("[setting]\nAPPFILEPATH=" + std::string(3000, 'p') + "\nDEVICE = KX40X \n");
    EXPECT_EQ(ini.ReadText("APPFILEPATH"), std::string(2047, 'p'));
    EXPECT_EQ(ini.ReadText("device"), "KX40X");
    EXPECT_EQ(ini.ReadText("OSC"), "");
}

TEST_F(CIniOpReadTest, WriteTextEditsOneKey)
{
    store("[Setting]\nDEVICE=KX40X\nOSC=16\n");
    EXPECT_TRUE(ini.WriteText("OSC", "32"));
    EXPECT_TRUE(ini.WriteText("BAUDRATE", "115200"));
    // OSC changes in its own place, while the new BAUDRATE goes to the end of the section.
    EXPECT_EQ(readWholeFile(ini.filePath()), "[Setting]\nDEVICE=KX40X\nOSC=32\nBAUDRATE=115200\n");
}

TEST_F(CIniOpReadTest, WriteAllReplacesTheFileAndCutsLineBreaks)
{
    store("junk\n[Setting]\nOLD=1\n");
    // Nothing is merged: the junk line and OLD disappear. The value of B ends at its first line
    // break, so [Evil] cannot become a section, and C keeps its line although its value is empty.
    EXPECT_TRUE(ini.WriteAll({{"A", "1"}, {"B", "two\r\n[Evil]"}, {"C", ""}}));
    EXPECT_EQ(readWholeFile(ini.filePath()), "[Setting]\nA=1\nB=two\nC=\n");
    // One bad key refuses the whole set. B and C still being in the file shows that not even the
    // valid A=1 was written alone.
    EXPECT_FALSE(ini.WriteAll({{"A", "1"}, {"BAD=KEY", "2"}}));
    EXPECT_EQ(readWholeFile(ini.filePath()), "[Setting]\nA=1\nB=two\nC=\n");
}

// The in-memory reads and the written bytes are the file's: what ReadText,
// ReadBool and WriteAll do to a file, the From/ContentFor forms do to its bytes.
TEST_F(CIniOpReadTest, ReadsOnTheBytesMatchTheReadsOfTheFile)
{
    // The samples cover an empty file, an overlong value, a byte order mark with a repeated
    // section, keys outside the section, and a NUL inside a value, which again needs the s suffix.
    const std::string contents[] = {
        "",
        "[Setting]\nVERIFY=true\nDEVICE = KX40X \nAPPFILEPATH=" + std::string(3000, 'p') + "\n",
        "\xEF\xBB\xBF[setting]\r\nverify=TRUE\r\n[Setting]\r\nDEVICE=second\r\n",
        "DEVICE=before any section\n[Other]\nVERIFY=False\n",
        "[Setting]\nDEVICE=a\0b\nVERIFY=True"s,
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.substr(0, 40));
        store(content);
        EXPECT_EQ(ini.ReadContent(), content);
        for (const char* key : {"DEVICE", "APPFILEPATH", "OSC"}) {
            EXPECT_EQ(CIniOp::ReadTextFrom(content, key), ini.ReadText(key));
            // With a limit of 3, a missing key compares the cut default "def" and DEVICE=KX40X
            // compares "KX4".
            EXPECT_EQ(CIniOp::ReadTextFrom(content, key, "default", 3), ini.ReadText(key, "default", 3));
        }
        // Both defaults are tried, since a single one could equal the stored value and hide a
        // missed key.
        for (const bool fallback : {false, true})
            EXPECT_EQ(CIniOp::ReadBoolFrom(content, "VERIFY", fallback), ini.ReadBool("VERIFY", fallback));
    }

    const CIniOp::Entries entries{{"A", "1"}, {"B", "two\r\n[Evil]"}, {"C", ""}};
    ASSERT_TRUE(ini.WriteAll(entries));
    EXPECT_EQ(CIniOp::ContentFor(entries), readWholeFile(ini.filePath()));
    // A refused key gives no content at all, which a caller can tell apart from an empty text.
    EXPECT_EQ(CIniOp::ContentFor({{"A", "1"}, {"BAD=KEY", "2"}}), std::nullopt);
    EXPECT_EQ(CIniOp{}.ReadContent(), "");
}

}  // namespace
}  // namespace halyard
