// A `station --job` or `program --job` run: the job read and judged before
// any port is opened (altered, unsigned or signed by no trusted key: refused
// with the reason, exit 2; --allow-unsigned runs a draft, recorded as
// unsigned), its images unpacked where the loaders read them, and what it
// fixes of the run: the request, the identity, the proof, the provenance.
#pragma once

#include "cli/options.h"
#include "job/job.h"
#include "job/job_run.h"
#include "job/job_trust.h"
#include "operation/run_proof.h"
#include "operation/run_request.h"
#include "production/board_field.h"
#include "production/identity_pool.h"
#include "production/provenance.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halyard::cli {

struct JobRun {
    job::Job job;
    job::JobCheck check;
    std::unique_ptr<job::JobFiles> files;  // kept while the run lasts
    RunRequest request;                    // without a port
    std::optional<IdentityPool> identity;
    std::vector<BoardField> fields;  // the lists read from the job's own copies
    Readback readback = Readback::Written;
    RunProvenance provenance;  // the job's part
};

struct JobRunRefusal {
    std::string text;  // one line for the operator, without "halyard-cli: "
};

// The job at path, judged with the trusted keys and the extra ones given.
// Either the run, or why it is refused.
struct JobRunOpening {
    std::optional<JobRun> run;
    JobRunRefusal refusal;
};
// The job's part of a provenance (name, version, digest, signed, signer)
// put into one that has the run's own (lot, operator, tool, host).
void withJobProvenance(RunProvenance& provenance, const RunProvenance& job);

JobRunOpening openJobRun(const std::string& path, const std::vector<std::string>& extraTrust, bool allowUnsigned);

// The job of --job, when given, made ready into run; false when it is
// refused, which has then been said on standard error (exit 2).
bool openJobOf(const CliOptions& options, std::optional<JobRun>& run);

}  // namespace halyard::cli
