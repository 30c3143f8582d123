// The run request as the command line sets the dialog's controls.
#include "cli/run_setup.h"

#include "images/ota_loader_location.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <filesystem>

namespace halyard::cli {

RunRequest makeRunRequest(const CliOptions& o, const std::string& programDir)
{
    RunRequest r = o.run;
    OperationOptions& run = r.options;
    // The dialog unticks Verify when no download box is ticked, and with the
    // application in SRAM.
    const bool anyDownload = run.downloadApp || run.downloadNvds || run.downloadData;
    run.verify = !o.noVerify && anyDownload && run.appLocation == AppLocation::Flash;
    r.baudRow = findBaudRow(r.crystal, o.baud).value_or(defaultBaudRow(r.crystal));
    r.flashClockText = o.flashClockText.value_or(defaultFlashClock(r.crystal));
    r.otaLoaderPath = o.otaLoaderPath.value_or(otaLoaderFile(programDir));
    return r;
}

std::string programDirectory()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return self.parent_path().string();
    return QCoreApplication::applicationDirPath().toStdString();  // systems without /proc
}

std::string stationNameOf(const CliOptions& options)
{
    if (!options.stationName.empty())
        return options.stationName;
    const std::string host = QSysInfo::machineHostName().toStdString();
    return host.empty() ? std::string("station") : host;
}

}  // namespace halyard::cli
