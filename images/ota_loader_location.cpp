// The OTA loader file's two places.
#include "images/ota_loader_location.h"

#include "operation/run_request.h"

#include <filesystem>
#include <system_error>

#ifndef HALYARD_DATA_FROM_PROGRAM
// A build may define this itself; an absolute path would replace programDir when joined.
#define HALYARD_DATA_FROM_PROGRAM "../share/halyard"
#endif

namespace halyard {

std::string installedDataFolder(const std::string& programDir)
{
    // Purely textual, so the folder need not exist: with the default, /opt/h/bin gives
    // /opt/h/share/halyard.
    return (std::filesystem::path(programDir) / HALYARD_DATA_FROM_PROGRAM).lexically_normal().string();
}

std::string otaLoaderFile(const std::string& programDir)
{
    const std::filesystem::path beside = std::filesystem::path(programDir) / kOtaLoaderFileName;
    const std::filesystem::path installed = std::filesystem::path(installedDataFolder(programDir)) / kOtaLoaderFileName;
    std::error_code error;
    // With an error_code, exists() returns false instead of throwing, so a place that cannot be
    // queried counts as absent.
    if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error))
        return installed.string();
    return beside.string();
}

}  // namespace halyard
