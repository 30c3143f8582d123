// The job's model: its images by area, and the settings' words.
#include "job/job.h"

#include "job/sha256.h"

namespace halyard::job {

const JobImage* Job::image(ImageArea area) const
{
    for (const JobImage& image : images)
        if (image.area == area)
            return &image;
    return nullptr;
}

JobImage makeJobImage(ImageArea area, std::string fileName, std::vector<std::uint8_t> bytes)
{
    JobImage image;
    image.area = area;
    image.fileName = std::move(fileName);
    image.size = bytes.size();
    image.sha256 = sha256Text(sha256(bytes));
    image.bytes = std::move(bytes);
    return image;
}

int crystalMhz(Crystal crystal)
{
    return crystal == Crystal::Mhz32 ? 32 : 16;
}

const char* locationName(AppLocation location)
{
    return location == AppLocation::Sram ? "sram" : "flash";
}

}  // namespace halyard::job
