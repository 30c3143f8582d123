// A settings save into a folder the user may not write to must fail and leave
// the old file byte for byte, with no temporary file beside it. Permissions do
// not bind root, and the suite often runs as root: the writes are made by an
// unprivileged user in a child process, so the case is tested either way.
#include "settings_test_util.h"

#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halyard {
namespace {

using test::readWholeFile;
using test::TempFolder;
using test::writeWholeFile;

const std::string kOldContent = "[Setting]\r\nDEVICE=KX40X\r\n; kept by hand\r\nOSC=32\r\n";
constexpr uid_t kNobody = 65534;

// What the child reports through its exit status.
enum ChildResult : int { kBothRefused = 0, kWholeFileWritten = 1, kOneKeyWritten = 2, kCannotDropRoot = 3 };

TEST(SettingsReadOnlyFolder, SaveFailsAndKeepsTheOldFileWhoeverRunsTheTests)
{
    TempFolder folder;
    const std::string path = folder.path("KX40x Halyard.ini");
    writeWholeFile(path, kOldContent);
    ASSERT_EQ(::chmod(folder.root().c_str(), 0555), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(kCannotDropRoot);
        if (writeFileAtomically(path, "[Setting]\nDEVICE=new\n"))
            ::_exit(kWholeFileWritten);
        if (IniFile(path).write("Setting", "OSC", "16"))
            ::_exit(kOneKeyWritten);
        ::_exit(kBothRefused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.root().c_str(), 0755);

    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotDropRoot)
        GTEST_SKIP() << "cannot become an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), kBothRefused);
    EXPECT_EQ(readWholeFile(path), kOldContent);
    EXPECT_FALSE(std::filesystem::exists(temporaryPathFor(path)));
}

}  // namespace
}  // namespace halyard
