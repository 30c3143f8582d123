// AppSettings: the saved file's exact layout and key order, the defaults of a
// first start, reading back what was saved, and a failed save that must not
// touch the old file.
#include "settings_test_util.h"

#include "settings/ini_file.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace halyard {
namespace {

using test::readWholeFile;
using test::TempFolder;
using test::writeWholeFile;

// Every field differs from its default, so a field saved or loaded under the
// wrong key shows.
AppSettings distinctSettings()
{
    AppSettings s;
    s.device = "KX40X";
    s.osc = "32";
    s.interfaceName = "UART";
    s.comPort = "/dev/ttyUSB0";
    s.baudRate = "921600";
    s.appLocation = "SRAM";
    s.flashClk = "16000000";
    s.appFilePath = "/w/b.bin;/w/a.bin;";
    s.nvdsFilePath = "/w/c.nvds;";
    s.sectorErase = false;
    s.downloadApp = false;
    s.downloadNvds = true;
    s.protect = true;
    s.verify = false;
    s.preBinPath = "/w/b.bin";
    s.preNvdsPath = "/w/c.nvds";
    s.ota = true;
    s.fastBoot = true;
    s.downloadDataFile = true;
    s.dataAddrVal = "0x20000";
    s.bootDurVal = "1234";
    return s;
}

class AppSettingsTest : public testing::Test {
protected:
    void SetUp() override { ini.Init(folder.root()); }

    TempFolder folder;
    CIniOp ini;
};

TEST_F(AppSettingsTest, SaveWritesTheHeaderAndThe21KeysInOrder)
{
    writeWholeFile(ini.filePath(), "[Setting]\nSTALE=1\n[Other]\nX=1\n");
    ASSERT_TRUE(distinctSettings().save(ini));
    EXPECT_EQ(readWholeFile(ini.filePath()),
              "[Setting]\n"
              "DEVICE=KX40X\n"
              "OSC=32\n"
              "INTERFACE=UART\n"
              "COMPORT=/dev/ttyUSB0\n"
              "BAUDRATE=921600\n"
              "APPLOCATION=SRAM\n"
              "FLASHCLK=16000000\n"
              "APPFILEPATH=/w/b.bin;/w/a.bin;\n"
              "NVDSFILEPATH=/w/c.nvds;\n"
              "SECTORERASE=False\n"
              "DOWNLOADAPP=False\n"
              "DOWNLOADNVDS=True\n"
              "PROTECT=True\n"
              "VERIFY=False\n"
              "PRE_BINPATH=/w/b.bin\n"
              "PRE_NVDSPATH=/w/c.nvds\n"
              "OTA=True\n"
              "FAST_BOOT=True\n"
              "DOWNLOAD_DATA_FILE=True\n"
              "DATA_ADDR_VAL=0x20000\n"
              "BOOT_DUR_VAL=1234\n");
}

TEST_F(AppSettingsTest, DefaultsSaveAsTrueFalseAndEmptyTexts)
{
    ASSERT_TRUE(AppSettings{}.save(ini));
    const CIniOp::Entries entries = AppSettings{}.entries();
    ASSERT_EQ(entries.size(), 21u);
    const std::string text = readWholeFile(ini.filePath());
    EXPECT_NE(text.find("\nDEVICE=\n"), std::string::npos);
    EXPECT_NE(text.find("\nPRE_BINPATH=\nPRE_NVDSPATH=\n"), std::string::npos);
    EXPECT_NE(text.find("\nSECTORERASE=True\nDOWNLOADAPP=True\nDOWNLOADNVDS=False\nPROTECT=False\nVERIFY=True\n"),
              std::string::npos);
}

TEST_F(AppSettingsTest, LoadReadsBackWhatWasSaved)
{
    const AppSettings saved = distinctSettings();
    ASSERT_TRUE(saved.save(ini));
    AppSettings loaded;
    loaded.load(ini);
    EXPECT_EQ(loaded.entries(), saved.entries());

    // And the defaults survive a round trip the other way.
    ASSERT_TRUE(AppSettings{}.save(ini));
    loaded.load(ini);
    EXPECT_EQ(loaded.entries(), AppSettings{}.entries());
}

// First start: the empty file that Init created gives empty texts (each
// combo keeps its start-up default) and the check box defaults.
TEST_F(AppSettingsTest, EmptyFileGivesTheDefaults)
{
    AppSettings loaded = distinctSettings();
    loaded.load(ini);
    EXPECT_EQ(loaded.device, "");
    EXPECT_EQ(loaded.appFilePath, "");
    EXPECT_EQ(loaded.bootDurVal, "");
    EXPECT_TRUE(loaded.downloadApp);
    EXPECT_TRUE(loaded.verify);
    EXPECT_FALSE(loaded.downloadNvds);
    EXPECT_FALSE(loaded.protect);
    EXPECT_FALSE(loaded.ota);
    EXPECT_FALSE(loaded.fastBoot);
    EXPECT_FALSE(loaded.downloadDataFile);
    EXPECT_EQ(std::filesystem::file_size(ini.filePath()), 0u);  // loading never writes
}

TEST_F(AppSettingsTest, LoadReadsAHandEditedFile)
{
    writeWholeFile(ini.filePath(),
                   "\xEF\xBB\xBF; edited by hand\r\n"
                   "[setting]\r\n"
                   "  osc = 32  \r\n"
                   "Verify=TRUE\r\n"
                   "ota=true\r\n"
                   "DownloadApp=yes\r\n"
                   "BOOT_DUR_VAL=\r\n");
    AppSettings loaded;
    loaded.load(ini);
    EXPECT_EQ(loaded.osc, "32");
    EXPECT_FALSE(loaded.verify);  // present but not "True"/"true"
    EXPECT_TRUE(loaded.ota);
    EXPECT_FALSE(loaded.downloadApp);
    EXPECT_EQ(loaded.bootDurVal, "");
    EXPECT_EQ(loaded.device, "");
}

// A value with a line break cannot be allowed to split its line and inject
// keys or sections; it is cut at the break.
TEST_F(AppSettingsTest, LineBreaksInValuesAreCut)
{
    AppSettings s;
    s.bootDurVal = "80000\n[Setting]\nOTA=True";
    s.dataAddrVal = "0x10000\rVERIFY=False";
    ASSERT_TRUE(s.save(ini));
    AppSettings loaded;
    loaded.load(ini);
    EXPECT_EQ(loaded.bootDurVal, "80000");
    EXPECT_EQ(loaded.dataAddrVal, "0x10000");
    EXPECT_FALSE(loaded.ota);
    EXPECT_TRUE(loaded.verify);
    const std::string text = readWholeFile(ini.filePath());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
}

// loadFrom takes the bytes apart as load takes the file apart.
TEST_F(AppSettingsTest, LoadFromTheBytesGivesWhatLoadGivesFromTheFile)
{
    const std::string handEdited = "\xEF\xBB\xBF[setting]\r\n  osc = 32  \r\nVerify=TRUE\r\nota=true\r\n";
    ASSERT_TRUE(distinctSettings().save(ini));
    for (const std::string& content : {readWholeFile(ini.filePath()), handEdited, std::string()}) {
        writeWholeFile(ini.filePath(), content);
        AppSettings fromFile = distinctSettings();
        fromFile.load(ini);
        AppSettings fromBytes = distinctSettings();
        fromBytes.loadFrom(content);
        EXPECT_EQ(fromBytes.entries(), fromFile.entries());
    }
}

TEST_F(AppSettingsTest, FailedSaveLeavesTheOldFileByteForByte)
{
    ASSERT_TRUE(distinctSettings().save(ini));
    const std::string before = readWholeFile(ini.filePath());
    std::filesystem::create_directory(temporaryPathFor(ini.filePath()));

    EXPECT_FALSE(AppSettings{}.save(ini));
    EXPECT_EQ(readWholeFile(ini.filePath()), before);
}

TEST(AppSettingsNoInitTest, SaveBeforeInitFails)
{
    const CIniOp ini;
    EXPECT_FALSE(AppSettings{}.save(ini));
}

struct PrefixCase {
    const char* text;
    int expected;
};

TEST(FindItemByPrefixTest, FirstItemBeginningWithTheTextIgnoringCase)
{
    const std::vector<std::string> items = {"4800", "9600", "115200", "1152000", "UART", "KX40X"};
    const PrefixCase cases[] = {
        {"115200", 2}, {"1152", 2},  {"1152000", 3}, {"uart", 4},     {"Kx40x", 5},     {"4", 0},
        {"", -1},      {"7", -1},    {"UARTX", -1},  {"115200 ", -1}, {"kx40x_b4", -1},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(findItemByPrefix(items, c.text), c.expected);
    }
    EXPECT_EQ(findItemByPrefix({}, "a"), -1);
    // Bytes outside ASCII match only exactly.
    EXPECT_EQ(findItemByPrefix({"/h\xC3\xA9/a.bin"}, "/H\xC3\xA9"), 0);
    EXPECT_EQ(findItemByPrefix({"/h\xC3\xA9/a.bin"}, "/h\xC3\x89"), -1);
}

}  // namespace
}  // namespace halyard
