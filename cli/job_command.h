// `halyard-cli job ACTION FILE`: a released job made, shown, signed or
// checked.
//   create OUT  a draft from program's options, each image checked as Start
//               checks it (exit 2 with the loader's text for a bad one)
//   show JOB    its name, version, digest, options, images, identity,
//               policy and signatures, each said trusted here or not
//   sign JOB    an Ed25519 signature over its digest added (--key), the
//               file replaced durably
//   verify JOB  exit 0 only when its content matches its digest and a
//               trusted key's signature verifies; 1 altered, unsigned or
//               untrusted (a line saying which); 2 usage or a file that is
//               no job
#pragma once

#include "cli/options.h"

namespace halyard::cli {

int runJob(const CliOptions& options);

}  // namespace halyard::cli
