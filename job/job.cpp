// The job's model: its images by area, its lists by field, and the settings' words.
#include "job/job.h"

#include "job/sha256.h"

namespace halyard::job {

// The pointer goes into images, so it holds only until that vector changes. Null means the job has
// no image for the area.
const JobImage* Job::image(ImageArea area) const
{
    for (const JobImage& image : images)
        if (image.area == area)
            return &image;
    return nullptr;
}

// Matches the field's whole name, and is null when no list has it.
const JobList* Job::list(const std::string& field) const
{
    for (const JobList& list : lists)
        if (list.field == field)
            return &list;
    return nullptr;
}

JobList makeJobList(std::string field, std::string fileName, std::vector<std::uint8_t> bytes)
{
    JobList list;
    list.field = std::move(field);
    list.fileName = std::move(fileName);
    // Size and SHA-256 are taken before the bytes are moved out below; moved first, both would
    // describe a vector already emptied.
    list.size = bytes.size();
    list.sha256 = sha256Text(sha256(bytes));
    list.bytes = std::move(bytes);
    return list;
}

JobImage makeJobImage(ImageArea area, std::string fileName, std::vector<std::uint8_t> bytes)
{
    JobImage image;
    image.area = area;
    image.fileName = std::move(fileName);
    // The same order as in makeJobList: measured and hashed before the move.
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
