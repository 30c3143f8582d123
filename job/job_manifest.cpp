// The manifest as one canonical JSON object: every key the reader knows, in
// jq's sorted order, and nothing else.
#include "job/job_manifest.h"

#include "job/canonical_json.h"
#include "job/sha256.h"

namespace halyard::job {
namespace {

// Each key is written for every job, an empty flash clock or address included, so a change to any
// of these settings changes the manifest's text and with it the digest.
CanonicalValue settingsValue(const JobSettings& s)
{
    return CanonicalValue::Object{
        {"crystal", crystalMhz(s.crystal)},
        {"baud", static_cast<std::int64_t>(s.baud)},
        {"flash_clock", s.flashClock},
        {"location", locationName(s.location)},
        {"verify", s.verify},
        {"lock", s.lock},
        {"ota", s.ota},
        {"fast_boot", s.fastBoot},
        {"app_address", s.appAddress},
        {"data_address", s.dataAddress},
    };
}

// The image bytes stay out of the manifest; size and sha256 stand for them, and contentMismatch in
// job_trust.cpp holds the bytes against both. The array keeps the order of job.images, so the same
// images in another order give another digest.
CanonicalValue imagesValue(const std::vector<JobImage>& images)
{
    CanonicalValue::Array list;
    for (const JobImage& image : images)
        list.emplace_back(CanonicalValue::Object{
            {"role", imageAreaName(image.area)},
            {"file", image.fileName},
            {"size", static_cast<std::int64_t>(image.size)},
            {"sha256", image.sha256},
        });
    return list;
}

CanonicalValue listsValue(const std::vector<JobList>& lists)
{
    CanonicalValue::Array list;
    for (const JobList& l : lists)
        list.emplace_back(CanonicalValue::Object{
            {"field", l.field},
            {"file", l.fileName},
            {"size", static_cast<std::int64_t>(l.size)},
            {"sha256", l.sha256},
        });
    return list;
}

}  // namespace

std::string canonicalManifest(const Job& job)
{
    CanonicalValue::Object manifest{
        {"format_version", job.formatVersion()},
        {"name", job.name},
        {"version", job.version},
        {"settings", settingsValue(job.settings)},
        {"images", imagesValue(job.images)},
        {"readback", readbackName(job.readback)},
    };
    // A job without an identity has no such key at all, not a null or an empty object.
    if (job.identity)
        manifest.emplace("identity", CanonicalValue::Object{{"where", job.identity->where},
                                                            {"range", job.identity->range}});
    // Both keys depend on there being fields: with fields but no list files, "lists" is still
    // written, as an empty array.
    if (!job.fields.empty()) {
        CanonicalValue::Array fields;
        for (const std::string& definition : job.fields)
            fields.emplace_back(definition);
        manifest.emplace("fields", std::move(fields));
        manifest.emplace("lists", listsValue(job.lists));
    }
    return CanonicalValue(std::move(manifest)).text();
}

std::string manifestDigest(const Job& job)
{
    // The text is built anew from the job's members and job.digest is not looked at, which lets
    // contentMismatch compare the two. A change to any key or value spelling above gives existing
    // jobs another digest, and their signatures then no longer fit.
    const std::string text = canonicalManifest(job);
    return sha256Text(sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

}  // namespace halyard::job
