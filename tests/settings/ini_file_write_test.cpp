// Writing profile files: one-key writes on disk, and the atomic replacement
// that must leave the old file byte for byte intact whenever a write fails.
#include "settings_test_util.h"

#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halyard {
namespace {

using test::readWholeFile;
using test::TempFolder;
using test::writeWholeFile;

const std::string kOldContent = "[Setting]\r\nDEVICE=KX40X\r\n; kept by hand\r\nOSC=32\r\n";

class IniWriteTest : public testing::Test {
protected:
    // Expects the settings file to hold exactly the old content and no
    // temporary file to be left beside it.
    void expectOldFileIntact()
    {
        EXPECT_EQ(readWholeFile(path), kOldContent);
        EXPECT_FALSE(std::filesystem::is_regular_file(temporaryPathFor(path)));
    }

    TempFolder folder;
    std::string path = folder.path("KX40x Halyard.ini");
};

TEST_F(IniWriteTest, OneKeyWritesCreateAndEditTheFile)
{
    const IniFile ini(path);
    EXPECT_TRUE(ini.write("Setting", "DEVICE", "KX40X"));
    EXPECT_TRUE(ini.write("Setting", "OSC", "16"));
    EXPECT_TRUE(ini.write("setting", "device", "other"));
    EXPECT_EQ(readWholeFile(path), "[Setting]\ndevice=other\nOSC=16\n");
    EXPECT_EQ(ini.read("SETTING", "Device", "", 2047), "other");
    EXPECT_FALSE(std::filesystem::exists(temporaryPathFor(path)));
}

TEST_F(IniWriteTest, OneKeyWriteKeepsTheRestOfAHandEditedFile)
{
    writeWholeFile(path, kOldContent);
    EXPECT_TRUE(IniFile(path).write("Setting", "OSC", "16"));
    EXPECT_EQ(readWholeFile(path), "[Setting]\r\nDEVICE=KX40X\r\n; kept by hand\r\nOSC=16\r\n");
}

TEST_F(IniWriteTest, NamesThatWouldBreakTheFileAreRefused)
{
    writeWholeFile(path, kOldContent);
    const IniFile ini(path);
    EXPECT_FALSE(ini.write("Setting", "A=B", "1"));
    EXPECT_FALSE(ini.write("Set]ting", "A", "1"));
    EXPECT_FALSE(ini.write("Setting", "A\nB", "1"));
    expectOldFileIntact();
}

TEST_F(IniWriteTest, ReplacingWritesTheWholeContent)
{
    writeWholeFile(path, kOldContent);
    EXPECT_TRUE(writeFileAtomically(path, "[Setting]\nDEVICE=new\n"));
    EXPECT_EQ(readWholeFile(path), "[Setting]\nDEVICE=new\n");
    EXPECT_TRUE(writeFileAtomically(path, ""));
    EXPECT_EQ(readWholeFile(path), "");
}

// The temporary file cannot be created when a folder sits at its name.
TEST_F(IniWriteTest, FailureToCreateTheTemporaryFileKeepsTheOldFile)
{
    writeWholeFile(path, kOldContent);
    std::filesystem::create_directory(temporaryPathFor(path));
    EXPECT_FALSE(writeFileAtomically(path, "[Setting]\nDEVICE=new\n"));
    EXPECT_FALSE(IniFile(path).write("Setting", "DEVICE", "new"));
    EXPECT_EQ(readWholeFile(path), kOldContent);
    EXPECT_TRUE(std::filesystem::is_directory(temporaryPathFor(path)));
}

TEST_F(IniWriteTest, NoFolderOrAFolderAtThePathFails)
{
    writeWholeFile(folder.path("plain"), "x");
    EXPECT_FALSE(writeFileAtomically(folder.path("plain/KX40x Halyard.ini"), "[Setting]\n"));
    EXPECT_FALSE(writeFileAtomically(folder.path("missing/KX40x Halyard.ini"), "[Setting]\n"));
    EXPECT_FALSE(writeFileAtomically("", "[Setting]\n"));

    std::filesystem::create_directory(path);
    EXPECT_FALSE(writeFileAtomically(path, "[Setting]\n"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_FALSE(std::filesystem::exists(temporaryPathFor(path)));
}

// A full disk, simulated with the file-size limit: the temporary file cannot
// be written in full, so the old file must stay and the partial one go.
TEST_F(IniWriteTest, FullDiskKeepsTheOldFile)
{
    writeWholeFile(path, kOldContent);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);  // write fails with EFBIG instead
    struct rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const bool written = writeFileAtomically(path, "[Setting]\nDEVICE=" + std::string(4096, 'x') + "\n");

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    expectOldFileIntact();
}

// Permission checks do not apply to root, so this runs for other users only.
TEST_F(IniWriteTest, ReadOnlyFolderKeepsTheOldFile)
{
    writeWholeFile(path, kOldContent);
    ASSERT_EQ(::chmod(folder.root().c_str(), 0555), 0);
    if (::access(folder.root().c_str(), W_OK) == 0) {
        ::chmod(folder.root().c_str(), 0755);
        GTEST_SKIP() << "permissions are not enforced for this user (root)";
    }
    EXPECT_FALSE(writeFileAtomically(path, "[Setting]\nDEVICE=new\n"));
    ::chmod(folder.root().c_str(), 0755);
    expectOldFileIntact();
}

TEST_F(IniWriteTest, ReplacingKeepsPermissionsAndFollowsASymbolicLink)
{
    const std::string real = folder.path("real.ini");
    writeWholeFile(real, kOldContent);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::filesystem::create_symlink(real, path);

    EXPECT_TRUE(IniFile(path).write("Setting", "OSC", "16"));

    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(readWholeFile(real), "[Setting]\r\nDEVICE=KX40X\r\n; kept by hand\r\nOSC=16\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(IniWriteTest, AFifoAtThePathIsNeitherReadNorReplaced)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    const IniFile ini(path);
    EXPECT_EQ(ini.read("Setting", "DEVICE", "d", 2047), "d");  // must not wait for a writer
    EXPECT_FALSE(ini.write("Setting", "DEVICE", "x"));
    EXPECT_FALSE(writeFileAtomically(path, "x"));
    EXPECT_FALSE(std::filesystem::is_regular_file(path));
}

}  // namespace
}  // namespace halyard
