// The profile semantics over file contents: how a value is found, how one key
// is set without disturbing the rest, and reads of real files with their
// defaults and limits.
#include "settings_test_util.h"

#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace halyard {
namespace {

using namespace std::string_literals;
using test::TempFolder;
using test::writeWholeFile;

// Tests the reading and writing of single INI values, first on strings in memory and then on
// files. Two tables drive findIniValue and setIniValue case by case, and a random test ties them
// together: what one sets, the other has to find. The file tests then go through IniFile and
// readIniFileContent, where missing files, length limits and the size limit come in. Each file
// test has its own temporary folder.
struct FindCase {
    const char* what;
    std::string content;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

// An expected nullopt means that the key was not found, while an empty string means that it is
// there without a value. The two must stay distinct, because only a missing key may call for a
// default.
TEST(IniFindTest, FindsValuesAsTheProfileFunctionsDo)
{
    // The rows that contain NUL bytes need the s suffix: a plain literal would be cut at its first
    // NUL on conversion to std::string, and the case would test less than it shows.
    const FindCase cases[] = {
        {"plain", "[Setting]\nDEVICE=KX40X\n", "Setting", "DEVICE", "KX40X"},
        {"names ignore case", "[setting]\ndevice=x\n", "SETTING", "Device", "x"},
        {"blanks around names and value", "  [ Setting ]  \n  DEVICE \t=   KX40X  \t\n", "Setting", "DEVICE", "KX40X"},
        {"blanks inside a value stay", "[Setting]\nAPPFILEPATH= /a b/c d.bin ;\n", "Setting", "APPFILEPATH",
         "/a b/c d.bin ;"},
        {"CRLF", "[Setting]\r\nDEVICE=a\r\nOSC=16\r\n", "Setting", "OSC", "16"},
        {"CRLF, first key", "[Setting]\r\nDEVICE=a\r\nOSC=16\r\n", "Setting", "DEVICE", "a"},
        {"lone CR", "[Setting]\rDEVICE=a\rOSC=32", "Setting", "OSC", "32"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[Setting]\nDEVICE=a\n", "Setting", "DEVICE", "a"},
        {"UTF-8 value taken as bytes", "[Setting]\nP=/h\xC3\xA9/x.bin\n", "Setting", "P", "/h\xC3\xA9/x.bin"},
        {"empty value is present", "[Setting]\nDEVICE=\n", "Setting", "DEVICE", ""},
        {"= inside the value", "[Setting]\nDATA_ADDR_VAL=a=b\n", "Setting", "DATA_ADDR_VAL", "a=b"},
        {"no line end at the end", "[Setting]\nDEVICE=x", "Setting", "DEVICE", "x"},
        {"missing key", "[Setting]\nDEVICE=x\n", "Setting", "OSC", std::nullopt},
        {"missing section", "[Other]\nDEVICE=x\n", "Setting", "DEVICE", std::nullopt},
        {"empty content", "", "Setting", "DEVICE", std::nullopt},
        {"keys before any section are ignored", "DEVICE=early\n[Setting]\nOSC=16\n", "Setting", "DEVICE",
         std::nullopt},
        {"no section at all", "DEVICE=x\nOSC=16\n", "Setting", "DEVICE", std::nullopt},
        {"first of duplicated keys", "[Setting]\nDEVICE=first\nDEVICE=second\n", "Setting", "DEVICE", "first"},
        {"first of duplicated sections", "[Setting]\nDEVICE=a\n[Other]\nX=1\n[Setting]\nDEVICE=b\n", "Setting",
         "DEVICE", "a"},
        {"a later duplicated section is not searched", "[Setting]\nDEVICE=a\n[Other]\n[SETTING]\nOSC=32\n",
         "Setting", "OSC", std::nullopt},
        {"a key of another section does not leak", "[Other]\nDEVICE=x\n[Setting]\nOSC=1\n", "Setting", "DEVICE",
         std::nullopt},
        {"a header without ] is no header", "[Setting\nDEVICE=x\n", "Setting", "DEVICE", std::nullopt},
        {"a ; comment is no key", "[Setting]\n;DEVICE=old\nDEVICE=new\n", "Setting", "DEVICE", "new"},
        {"a line without = is no key", "[Setting]\nDEVICE\nDEVICE=x\n", "Setting", "DEVICE", "x"},
        {"a value ends at NUL", "[Setting]\nDEVICE=ab\0cd\n"s, "Setting", "DEVICE", "ab"},
        {"garbage lines around", "\x01\x02\xFF\0\n[Setting]\n\xFE=\x80\n\0\0\nDEVICE=x\n\x7F["s, "Setting", "DEVICE",
         "x"},
    };
    for (const FindCase& c : cases) {
        // The trace adds the case's name to a failure, which otherwise would show only the two
        // values.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findIniValue(c.content, c.section, c.key), c.expected);
    }
}

// There is no section field because the test sets every key in Setting.
struct SetCase {
    const char* what;
    std::string content;
    const char* key;
    const char* value;
    std::string expected;
};

// The whole resulting text is compared, so a change to line ends, comments or other sections fails
// as well as a wrong value.
TEST(IniSetTest, SetsOneKeyAndKeepsEveryOtherByte)
{
    // A replaced line is written anew with the caller's spelling and no blanks, so "  b = old "
    // becomes "B=new". An added key goes after the section's last key, before any blank lines and
    // comments that follow. A value is cut at its first line break, so "x\n[Evil]\ny" is stored as
    // "x" and cannot bring in a section.
    const SetCase cases[] = {
        {"replaces in place", "[Setting]\nA=1\nB=2\nC=3\n", "B", "9", "[Setting]\nA=1\nB=9\nC=3\n"},
        {"replaces whatever the case and blanks", "; mine\n[setting]\n  b = old \n", "B", "new",
         "; mine\n[setting]\nB=new\n"},
        {"adds a key after the section's last key", "[Setting]\nA=1\n\n; next\n[Other]\nX=1\n", "B", "2",
         "[Setting]\nA=1\nB=2\n\n; next\n[Other]\nX=1\n"},
        {"adds a key right after a bare header", "[Setting]\n[Other]\n", "A", "1", "[Setting]\nA=1\n[Other]\n"},
        {"adds a key to a last line without line end", "[Setting]\nA=1", "B", "2", "[Setting]\nA=1\nB=2"},
        {"adds the section at the end", "[Other]\nX=1\n", "A", "1", "[Other]\nX=1\n[Setting]\nA=1\n"},
        {"ends an unfinished last line first", "[Other]\nX=1", "A", "1", "[Other]\nX=1\n[Setting]\nA=1\n"},
        {"empty file", "", "A", "1", "[Setting]\nA=1\n"},
        {"keeps CRLF line ends", "[Setting]\r\nA=1\r\n", "B", "2", "[Setting]\r\nA=1\r\nB=2\r\n"},
        {"keeps a byte order mark", "\xEF\xBB\xBF", "A", "1", "\xEF\xBB\xBF[Setting]\nA=1\n"},
        {"replaces only the first of duplicated keys", "[Setting]\nA=1\nA=2\n", "A", "3", "[Setting]\nA=3\nA=2\n"},
        {"adds to the first of duplicated sections", "[Setting]\nA=1\n[Setting]\nC=1\n", "B", "2",
         "[Setting]\nA=1\nB=2\n[Setting]\nC=1\n"},
        {"leaves keys before any section", "A=0\n[Setting]\n", "A", "1", "A=0\n[Setting]\nA=1\n"},
        {"cuts a value at a line break", "[Setting]\n", "A", "x\n[Evil]\ny", "[Setting]\nA=x\n"},
        {"cuts a value at CR", "[Setting]\nA=1\n", "A", "x\ry", "[Setting]\nA=x\n"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(setIniValue(c.content, "Setting", c.key, c.value), c.expected);
    }
}

// Random contents made of the bytes that matter to the parser: whatever the
// file holds, a key that was set reads back as set, and no other key changes.
TEST(IniSetTest, SetThenFindHoldsOnGarbage)
{
    // The s suffix keeps the NUL byte and what follows it. The letters occur in both cases so that
    // random text sometimes forms the names looked up below.
    static const std::string kAlphabet = "[]=;\r\n \t\0\x1A\xEF\xBB\xBF\xFFSsAaBbKk"s;
    const char* const probes[] = {"A", "B", "K", "S"};
    // The fixed seed gives the same contents on every run, so a failure can be repeated.
    std::mt19937 random(20240611u);
    for (int round = 0; round < 3000; ++round) {
        std::string content;
        // Lengths run from 0 to 79, so empty content is covered too.
        const std::size_t length = random() % 80;
        for (std::size_t i = 0; i < length; ++i)
            content += kAlphabet[random() % kAlphabet.size()];
        // The content is printed with escapes, since raw control bytes would be unreadable in a
        // failure.
        SCOPED_TRACE(testing::PrintToString(content));

        const std::string updated = setIniValue(content, "S", "K", "v");
        // The value is set as S and K but read as s and k, which also checks that case is ignored.
        EXPECT_EQ(findIniValue(updated, "s", "k"), std::optional<std::string>("v"));
        // Neighbouring keys have to read as they did before, whether they were present or absent;
        // K is left out because it was changed on purpose.
        for (const char* other : probes) {
            if (std::string(other) != "K") {
                EXPECT_EQ(findIniValue(updated, "S", other), findIniValue(content, "S", other)) << other;
            }
        }
        // The same key in another section must not be touched.
        EXPECT_EQ(findIniValue(updated, "A", "K"), findIniValue(content, "A", "K"));
    }
}

// The flag selects the rules for a section name or for a key. Outer blanks are refused for both
// because a read strips them: " A" would come back as "A".
TEST(IniNameTest, OnlyNamesThatSurviveAReadCanBeWritten)
{
    EXPECT_TRUE(isValidIniName("Setting", true));
    EXPECT_TRUE(isValidIniName("DOWNLOAD_DATA_FILE", false));
    for (const std::string& bad : {""s, " A"s, "A "s, "A\nB"s, "A\rB"s, "A\0B"s}) {
        EXPECT_FALSE(isValidIniName(bad, true)) << testing::PrintToString(bad);
        EXPECT_FALSE(isValidIniName(bad, false)) << testing::PrintToString(bad);
    }
    EXPECT_FALSE(isValidIniName("Set]ting", true));
    // In a line "A=B=v" the name would end at the first =, so the key would read back as A.
    EXPECT_FALSE(isValidIniName("A=B", false));
    EXPECT_FALSE(isValidIniName("[A]", false));
}

class IniFileReadTest : public testing::Test {
protected:
    // Members are initialised in the order of declaration, so the folder has to come before the
    // path made from it.
    TempFolder folder;
    std::string path = folder.path("profile.ini");
};

TEST_F(IniFileReadTest, MissingFileGivesTheDefaultCutToTheLimit)
{
    const IniFile ini(path);
    EXPECT_EQ(ini.read("Setting", "DEVICE", "fallback", 2047), "fallback");
    // The limit applies to the default as well: 4 characters of "fallback" leave "fall".
    EXPECT_EQ(ini.read("Setting", "DEVICE", "fallback", 4), "fall");
    EXPECT_EQ(ini.read("Setting", "DEVICE", "", 2047), "");
    // Reading must not create the file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(IniFileReadTest, ValuesAreCutToTheLimit)
{
    const std::string longValue(100000, 'x');
    writeWholeFile(path, "[Setting]\r\nLONG=" + longValue + "\r\nSHORT=abc\r\n");
    const IniFile ini(path);
    // The limit counts the characters returned, with no place set aside for a terminator: 2047
    // gives exactly 2047.
    EXPECT_EQ(ini.read("Setting", "LONG", "", 2047), std::string(2047, 'x'));
    EXPECT_EQ(ini.read("Setting", "LONG", "", 259), std::string(259, 'x'));
    EXPECT_EQ(ini.read("Setting", "SHORT", "", 2047), "abc");
    EXPECT_EQ(ini.read("Setting", "SHORT", "", 2), "ab");
    EXPECT_EQ(ini.read("Setting", "SHORT", "", 0), "");
}

TEST_F(IniFileReadTest, SomethingOtherThanARegularFileReadsAsMissing)
{
    std::filesystem::create_directory(path);
    EXPECT_EQ(IniFile(path).read("Setting", "DEVICE", "d", 2047), "d");
    // The string starts out filled to show that a failed read clears it and does not leave old
    // content behind.
    std::string content = "untouched";
    EXPECT_EQ(readIniFileContent(path, content), IniFileRead::Unreadable);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(readIniFileContent(folder.path("none.ini"), content), IniFileRead::Missing);
    // A path whose parent does not exist counts as missing too, not as unreadable.
    EXPECT_EQ(readIniFileContent(folder.path("none.ini/below.ini"), content), IniFileRead::Missing);
}

// A file beyond the size limit is read only at its start, and is never
// rewritten by a one-key write, which would lose its end.
TEST_F(IniFileReadTest, OversizedFileIsReadInPartAndNotRewritten)
{
    writeWholeFile(path, "[Setting]\nDEVICE=KX40X\n");
    std::filesystem::resize_file(path, kIniMaxFileBytes + 10);  // the rest reads as NUL bytes
    std::string content;
    EXPECT_EQ(readIniFileContent(path, content), IniFileRead::Truncated);
    // Of the ten bytes beyond the limit none is returned.
    EXPECT_EQ(content.size(), kIniMaxFileBytes);

    const IniFile ini(path);
    // The key lies in the part that was read, so it is still found.
    EXPECT_EQ(ini.read("Setting", "DEVICE", "", 2047), "KX40X");
    EXPECT_FALSE(ini.write("Setting", "OSC", "16"));
    // The unchanged size shows that the refused write did not cut the file.
    EXPECT_EQ(std::filesystem::file_size(path), kIniMaxFileBytes + 10);
}

}  // namespace
}  // namespace halyard
