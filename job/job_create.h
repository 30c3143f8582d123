// Making a draft job from what an engineer gives (the options of `program`,
// the identity space, the proof policy): every image checked by Start's own
// loaders and checks, then the files' bytes taken in as they are, with their
// SHA-256, and the digest of the manifest. The draft is unsigned.
#pragma once

#include "job/job.h"
#include "operation/run_request.h"

#include <optional>
#include <string>
#include <vector>

namespace halyard::job {

struct JobDraft {
    std::string name;
    std::string version;
    // As the command line fills it for `program`: the crystal, rate row,
    // flash clock, boxes (verify as the run would take it), files, address
    // fields and, with OTA, the loader's file. The port is not used.
    RunRequest request;
    std::optional<JobIdentity> identity;
    // The data fields as --field takes them; a list field's file is read
    // into the job.
    std::vector<std::string> fields;
    Readback readback = Readback::Written;
};

// Nothing when the draft cannot be a job; error then gives the one reason
// (a loader's or Start's text for a bad image or address).
std::optional<Job> createJob(const JobDraft& draft, std::string& error);

}  // namespace halyard::job
