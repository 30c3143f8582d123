// The job actions over the job library: each reads, checks or writes one
// job file and words what it found.
#include "cli/job_command.h"

#include "cli/outcome.h"
#include "cli/run_setup.h"
#include "job/job_create.h"
#include "job/job_file.h"
#include "job/job_trust.h"

#include <cstdio>

namespace halyard::cli {
namespace {

using job::Job;

// Carries out the four job actions: runJob() picks one by jobAction, and each returns the
// program's exit status. Results go to standard output, while refusals go through fail() to
// standard error, which also passes the status back so that a caller can return it in one
// statement. show and verify share readWithKeys() and judge the job with the same checkJob() call,
// but only verify turns that verdict into its status. sign checks the job before it changes it,
// and writes the file last.
int fail(int status, const std::string& text)
{
    std::fprintf(stderr, "halyard-cli: %s\n", text.c_str());
    return status;
}

void line(const char* label, const std::string& value)
{
    // The label is padded to 13 characters, so the longest one used here, "data address" with 12,
    // still has a space before its value.
    std::printf("%-13s%s\n", label, value.c_str());
}

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

int create(const CliOptions& options)
{
    job::JobDraft draft;
    draft.name = options.jobName;
    draft.version = options.jobVersion;
    draft.request = makeRunRequest(options, programDirectory());
    // An identity needs both its place and its range; with only one of them given the draft is
    // made without an identity.
    if (options.identityWhere && options.identityRange)
        draft.identity = job::JobIdentity{*options.identityWhere, *options.identityRange};
    draft.fields = options.fieldDefinitions;
    draft.readback = options.readback;
    std::string error;
    // A draft that cannot be made from the options ends with the usage status, while a good one
    // that cannot be written ends with the failed status. Nothing is written to the output path
    // before the draft is complete.
    const std::optional<Job> made = job::createJob(draft, error);
    if (!made)
        return fail(kExitUsage, "job create: " + error);
    if (!job::writeJobFile(*made, options.jobPath, error))
        return fail(kExitFailed, "job create: " + error);
    std::printf("%s: job %s version %s, digest %s, unsigned (a draft: sign it with job sign)\n",
                options.jobPath.c_str(), made->name.c_str(), made->version.c_str(), made->digest.c_str());
    return kExitOk;
}

// What is said of one signature.
std::string signatureState(const Job& job, const job::JobSignature& signature,
                           const std::vector<job::TrustedKey>& trusted)
{
    // The signature itself is checked first, so one that does not match the job is never described
    // in terms of trust, even when its key is among the trusted ones.
    if (!job::signatureVerifies(job, signature))
        return "does not verify";
    return job::signatureTrusted(job, signature, trusted) ? "trusted here" : "not trusted here";
}

// The job of show and verify with the keys trusted here; error says why
// when either cannot be read.
bool readWithKeys(const CliOptions& options, std::optional<Job>& read,
                  std::optional<std::vector<job::TrustedKey>>& trusted, std::string& error)
{
    // The keys are read only once the job has been, so error still tells of the job file when that
    // was the part that failed.
    read = job::readJobFile(options.jobPath, error);
    if (read)
        trusted = job::trustedKeys(options.trustFiles, error);
    return read && trusted;
}

int show(const CliOptions& options)
{
    std::string error;
    std::optional<Job> read;
    std::optional<std::vector<job::TrustedKey>> trusted;
    if (!readWithKeys(options, read, trusted, error))
        return fail(kExitUsage, error);
    // Both optionals hold a value from here on, since readWithKeys() returns true only then; the
    // dereferences of read and trusted below rely on it.
    const Job& job = *read;
    const job::JobSettings& s = job.settings;
    line("job", job.name);
    line("version", job.version);
    line("digest", job.digest);
    line("crystal", std::to_string(job::crystalMhz(s.crystal)) + " MHz");
    line("baud", std::to_string(s.baud));
    // An empty flashClock stands for the crystal's default, so the clock is shown resolved and not
    // as a blank.
    line("flash clock", (s.flashClock.empty() ? std::string(defaultFlashClock(s.crystal)) : s.flashClock) + " Hz");
    line("location", job::locationName(s.location));
    line("app address", s.appAddress);
    line("data address", s.dataAddress);
    line("verify", yesNo(s.verify));
    line("lock", yesNo(s.lock));
    line("ota", yesNo(s.ota));
    line("fast boot", yesNo(s.fastBoot));
    for (const job::JobImage& image : job.images) {
        char text[512];
        std::snprintf(text, sizeof text, "%-5s %s, %llu bytes, sha256 %s", imageAreaName(image.area),
                      image.fileName.c_str(), static_cast<unsigned long long>(image.size), image.sha256.c_str());
        line("image", text);
    }
    // The identity, like the fields below, is worded as the command-line options that give it.
    line("identity", job.identity ? "--identity " + job.identity->where + " --identity-range " + job.identity->range
                                  : std::string("none"));
    for (const std::string& field : job.fields)
        line("field", "--field " + field);
    for (const job::JobList& list : job.lists) {
        char text[512];
        std::snprintf(text, sizeof text, "%s %s, %llu bytes, sha256 %s", list.field.c_str(), list.fileName.c_str(),
                      static_cast<unsigned long long>(list.size), list.sha256.c_str());
        line("list", text);
    }
    line("readback", readbackName(job.readback));
    if (job.signatures.empty())
        line("signature", "none");
    for (const job::JobSignature& signature : job.signatures)
        line("signature", signature.algorithm + " " + signature.fingerprint + " " +
                              signatureState(job, signature, *trusted));
    // The verdict is only shown: an altered or untrusted job still ends with kExitOk here, and a
    // script that needs the answer as a status has to use verify.
    line("verdict", job::checkJob(job, *trusted).text);
    return kExitOk;
}

int sign(const CliOptions& options)
{
    std::string error;
    std::optional<Job> read = job::readJobFile(options.jobPath, error);
    if (!read)
        return fail(kExitUsage, error);
    Job& job = *read;
    // No trusted keys are passed because only Altered matters here; an unsigned job or one signed
    // by an unknown key may be signed. Altered content is refused, since the new signature would
    // cover a digest that does not name what the job holds.
    if (const job::JobCheck check = job::checkJob(job, {}); check.verdict == job::JobVerdict::Altered)
        return fail(kExitFailed, options.jobPath + ": " + check.text + "; not signed");
    // signJob() changes the job in place, so the old signatures are copied first to find out
    // afterwards which one is new.
    const std::vector<job::JobSignature> before = job.signatures;
    if (!job::signJob(job, options.keyPath, error))
        return fail(kExitUsage, "job sign: " + error);
    if (!job::writeJobFile(job, options.jobPath, error))
        return fail(kExitFailed, "job sign: " + error);
    // The signature added, or the one of the same key replaced.
    std::string fingerprint = job.signatures.back().fingerprint;
    // With keys A and B before, signing with C gives A, B, C: no old place differs and the last
    // fingerprint, C's, stands. Signing again with A, when its signature changes, leaves B last
    // but place 0 different, so A's fingerprint is taken. The indexing needs signJob() to keep the
    // order and never shorten the list.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (!(before[i] == job.signatures[i]))
            fingerprint = job.signatures[i].fingerprint;
    std::printf("%s: signed by %s (digest %s)\n", options.jobPath.c_str(), fingerprint.c_str(), job.digest.c_str());
    return kExitOk;
}

int verify(const CliOptions& options)
{
    std::string error;
    std::optional<Job> read;
    std::optional<std::vector<job::TrustedKey>> trusted;
    if (!readWithKeys(options, read, trusted, error))
        return fail(kExitUsage, error);
    // By now the job and the keys have been read, so a failure from here on is about the job's
    // content or signatures and gets the failed status, apart from the usage status above.
    const job::JobCheck check = job::checkJob(*read, *trusted);
    std::printf("%s: %s\n", options.jobPath.c_str(), check.text.c_str());
    return check.ok() ? kExitOk : kExitFailed;
}

}  // namespace

int runJob(const CliOptions& options)
{
    switch (options.jobAction) {
    case JobAction::Create:
        return create(options);
    case JobAction::Show:
        return show(options);
    case JobAction::Sign:
        return sign(options);
    case JobAction::Verify:
        return verify(options);
    }
    // Reached only when jobAction is none of the cases above.
    return kExitUsage;
}

}  // namespace halyard::cli
