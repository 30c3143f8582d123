// A job's run made ready before any port is opened, or refused.
#include "cli/job_run.h"

#include "job/job_file.h"

#include <cstdio>
#include <utility>

namespace halyard::cli {

namespace {

// Turns a job file into a JobRun, or into a refusal that says why. openJobRun() reads the job and
// the trusted keys, judges the job, and only then unpacks its files and builds the request,
// identity and fields from them; the first step that fails ends it with no run. openJobOf() does
// this for the command-line options and prints the refusal.
JobRunOpening refused(const std::string& path, const std::string& why)
{
    JobRunOpening opening;
    opening.refusal.text = path + ": the job is refused: " + why;
    return opening;
}

}  // namespace

// Overwrites the job's five fields only; whatever else the caller has put in provenance stays.
void withJobProvenance(RunProvenance& provenance, const RunProvenance& job)
{
    provenance.jobName = job.jobName;
    provenance.jobVersion = job.jobVersion;
    provenance.jobDigest = job.jobDigest;
    provenance.jobSigned = job.jobSigned;
    provenance.jobSigner = job.jobSigner;
}

JobRunOpening openJobRun(const std::string& path, const std::vector<std::string>& extraTrust, bool allowUnsigned)
{
    std::string error;
    std::optional<job::Job> job = job::readJobFile(path, error);
    if (!job)
        return JobRunOpening{std::nullopt, {error}};
    const std::optional<std::vector<job::TrustedKey>> trusted = job::trustedKeys(extraTrust, error);
    if (!trusted)
        return JobRunOpening{std::nullopt, {error}};
    job::JobCheck check = job::checkJob(*job, *trusted);
    switch (check.verdict) {
    case job::JobVerdict::Trusted:
        break;
    case job::JobVerdict::Altered:
        // Never run, draft or not: what would be programmed is not what the
        // job's digest names.
        return refused(path, check.text);
    case job::JobVerdict::Unsigned:
    case job::JobVerdict::Untrusted:
        // allowUnsigned lets through both a job with no signature and one without a trusted one,
        // but has no say over Altered, which has returned above.
        if (!allowUnsigned)
            return refused(path, check.text + " (--allow-unsigned runs it as a draft)");
        break;
    }

    JobRun run;
    // The files come first because the request and the fields below are both built from them;
    // run.files keeps them with the run.
    run.files = job::JobFiles::unpack(*job, error);
    if (!run.files)
        return JobRunOpening{std::nullopt, {path + ": " + error}};
    std::optional<RunRequest> request = job::jobRunRequest(*job, *run.files, error);
    if (!request)
        return JobRunOpening{std::nullopt, {path + ": " + error}};
    run.request = std::move(*request);
    run.identity = job::jobIdentity(*job, error);
    // Failure is told by error and not by the identity returned, so this test relies on the
    // successful calls above having left error empty.
    if (!error.empty())
        return JobRunOpening{std::nullopt, {path + ": " + error}};
    std::optional<std::vector<BoardField>> fields = job::jobFields(*job, *run.files, error);
    if (!fields)
        return JobRunOpening{std::nullopt, {path + ": " + error}};
    run.fields = std::move(*fields);
    run.readback = job->readback;
    // The provenance is taken from job and check before the next two lines move them away; the
    // order of these three matters.
    run.provenance = job::jobProvenance(*job, check);
    run.check = std::move(check);
    run.job = std::move(*job);
    return JobRunOpening{std::move(run), {}};
}

bool openJobOf(const CliOptions& options, std::optional<JobRun>& run)
{
    // True with run left as it was means that no job was asked for, so a caller must look at run
    // and not at the result alone.
    if (!options.runJobPath)
        return true;
    JobRunOpening opening = openJobRun(*options.runJobPath, options.trustFiles, options.allowUnsigned);
    if (!opening.run) {
        std::fprintf(stderr, "halyard-cli: %s\n", opening.refusal.text.c_str());
        return false;
    }
    run = std::move(opening.run);
    return true;
}

}  // namespace halyard::cli
