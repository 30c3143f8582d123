// The manifest's canonical form and the digest that names a job: the
// manifest object (everything but the image bytes and the signatures) with
// its keys sorted and no blanks, as `jq -cjS .manifest` prints it, and the
// SHA-256 of those bytes.
#pragma once

#include "job/job.h"

#include <string>

namespace halyard::job {

std::string canonicalManifest(const Job& job);
// 64 lower-case hex digits.
std::string manifestDigest(const Job& job);

}  // namespace halyard::job
