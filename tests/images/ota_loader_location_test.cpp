// Which OTA.bin a run takes when none is named: beside the program first,
// then in the installed data folder share/halyard/ beside bin/.
#include "images/ota_loader_location.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace halyard {
namespace {

using test::TempFolder;

// Checks two path functions: one turns the program's folder into the data folder next to it, the
// other picks an OTA.bin according to which of the two places holds one. The first is tested on
// plain strings, the second on real files in a temporary tree.
TEST(OtaLoaderLocation, TheInstalledDataFolderIsShareHalyardBesideBin)
{
    EXPECT_EQ(installedDataFolder("/usr/bin"), "/usr/share/halyard");
    // A trailing slash must not count as one more path level: the result is still a sibling of
    // bin, not a folder below it.
    EXPECT_EQ(installedDataFolder("/tmp/root/usr/bin/"), "/tmp/root/usr/share/halyard");
}

TEST(OtaLoaderLocation, BesideTheProgramWinsThenTheDataFolderThenBesideAgain)
{
    struct Case {
        const char* name;
        bool beside;
        bool installed;
        bool expectInstalled;
    };
    const Case cases[] = {
        {"neither: the failure names the place beside the program", false, false, false},
        {"beside only", true, false, false},
        {"installed only", false, true, true},
        {"both: the one beside the program", true, true, false},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh tree, so an OTA.bin written for one row cannot decide the next.
        TempFolder folder;
        const std::string bin = folder.path("usr/bin");
        const std::string data = folder.path("usr/share/halyard");
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(data);
        if (c.beside)
            folder.writeText("usr/bin/OTA.bin", "beside");
        if (c.installed)
            folder.writeText("usr/share/halyard/OTA.bin", "installed");
        EXPECT_EQ(otaLoaderFile(bin), (c.expectInstalled ? data : bin) + "/OTA.bin") << c.name;
    }
}

}  // namespace
}  // namespace halyard
