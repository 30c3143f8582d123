// The dialog's controls as the command line sets them.
#include "cli/run_setup.h"

#include <QCoreApplication>

#include <filesystem>

namespace halyard::cli {

RunSetup makeRunSetup(const CliOptions& o, const std::string& programDir)
{
    RunSetup setup;
    StartRequest& r = setup.request;
    r.appLocation = o.location;
    r.downloadApp = o.appPath.has_value();
    r.downloadNvds = o.nvdsPath.has_value();
    r.downloadData = o.dataPath.has_value();
    r.appPath = o.appPath.value_or(std::string{});
    r.nvdsPath = o.nvdsPath.value_or(std::string{});
    r.dataPath = o.dataPath.value_or(std::string{});
    // The dialog unticks Verify when no download box is ticked, and with the
    // application in SRAM.
    const bool anyDownload = r.downloadApp || r.downloadNvds || r.downloadData;
    r.verify = !o.noVerify && anyDownload && o.location == AppLocation::Flash;
    r.flashLock = o.lock;
    r.ota = o.ota;
    r.fastBoot = o.fastBoot;
    r.appFlashAddressText = o.appAddressText;
    r.dataAddressText = o.dataAddressText;

    setup.crystal = o.crystal;
    setup.baudRow = findBaudRow(o.crystal, o.baud).value_or(setup.baudRow);
    setup.flashClockText = o.flashClockText.value_or(defaultFlashClock(o.crystal));
    setup.otaLoaderPath = o.otaLoaderPath.value_or(programDir + "/OTA.bin");
    return setup;
}

std::string programDirectory()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return self.parent_path().string();
    return QCoreApplication::applicationDirPath().toStdString();  // systems without /proc
}

}  // namespace halyard::cli
