// Reading and writing a job file: one JSON document (format in the README)
// holding the manifest, the images' bytes in base64 and the signatures. The
// reader refuses anything malformed or of a later format version, with the
// reason; it does not judge trust (job_trust.h).
#pragma once

#include "job/job.h"

#include <optional>
#include <string>

namespace halyard::job {

// The largest job file read: four images in base64 and their manifest fit
// many times over.
inline constexpr std::size_t kMaxJobFileBytes = 4 * 1024 * 1024;

// Nothing on failure; error then says why ("job.json: not a job file: ...").
std::optional<Job> readJobFile(const std::string& path, std::string& error);
// The file's text: the manifest in its canonical form on a line of its own.
std::string jobFileText(const Job& job);
// Replaces path durably with the job (its digest as the job holds it).
bool writeJobFile(const Job& job, const std::string& path, std::string& error);

}  // namespace halyard::job
