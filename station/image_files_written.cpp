// The image files a run writes and their SHA-256 (image_files_written.h).
#include "station/image_files_written.h"

#include "images/file_bytes.h"

#include <filesystem>

namespace halyard {

namespace {

// An image file is at most this large on disk (Intel HEX text of the
// largest application takes under 3 bytes of text a byte).
constexpr std::size_t kImageFileLimit = 16u << 20;

}  // namespace

ImagePaths imageFilesWritten(const RunRequest& request, const OperationOptions& o, const RunImages& images)
{
    ImagePaths files;
    const bool flash = o.appLocation == AppLocation::Flash;
    auto set = [&files](ImageArea area, const std::string& path) { files[static_cast<std::size_t>(area)] = path; };
    if (o.downloadApp)
        set(ImageArea::App, request.appPath);
    if (o.downloadNvds)
        set(ImageArea::Nvds, request.nvdsPath);
    if (o.downloadData && flash)
        set(ImageArea::Data, request.dataPath);
    // The loader follows the application in flash with the OTA layout.
    if (o.downloadApp && flash && o.ota && images.otaLoader.loaded)
        set(ImageArea::OtaLoader, request.otaLoaderPath);
    return files;
}

std::string imageFileDigests(const ImagePaths& files, const Sha256Function& sha256, ImagePaths& digests)
{
    digests = {};
    if (!sha256)
        return {};
    for (std::size_t area = 0; area < kImageAreaCount; ++area) {
        if (files[area].empty())
            continue;
        std::string reason;
        const auto bytes = readFileBytes(files[area], kImageFileLimit, reason);
        if (!bytes)
            return "cannot read " + std::filesystem::path(files[area]).filename().string() + " for its SHA-256: " +
                   reason;
        digests[area] = sha256Text(sha256(*bytes));
    }
    return {};
}

}  // namespace halyard
