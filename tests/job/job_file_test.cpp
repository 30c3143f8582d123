// The job file: its manifest is the bytes `jq -cjS .manifest` prints and the
// digest their SHA-256 as sha256sum gives it; it reads back as written; a
// malformed file or one of a later format is refused with its reason.
#include "job/base64.h"
#include "job/job_file.h"
#include "job/job_manifest.h"
#include "tests/job/job_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace halyard::test {
namespace {

using job::Job;

// Jobs whose manifests differ in every way the canonical form can: an
// identity or none, OTA with its loader, texts that need escapes or are not
// ASCII.
std::vector<Job> variedJobs(const TempFolder& folder)
{
    // The sample job brings an identity, a data image and quotation marks in its name. The OTA job
    // built below has no identity, and its name needs an escaped backslash and has characters
    // beyond ASCII.
    std::vector<Job> jobs{sampleJob(folder)};
    job::JobDraft ota;
    ota.name = "Ölpumpe \\ 温度 ✓";
    ota.version = "7";
    ota.request.crystal = Crystal::Mhz32;
    ota.request.baudRow = *findBaudRow(Crystal::Mhz32, 921600);
    ota.request.flashClockText = "16000000";
    // The space in the file name is deliberate variety: it has to pass through the manifest
    // unchanged.
    ota.request.appPath = folder.write("fw image.bin", pagePattern(2048, 5));
    ota.request.options.downloadApp = true;
    ota.request.options.ota = true;
    ota.request.options.fastBoot = true;
    ota.request.otaLoaderPath = folder.write("OTA.bin", pagePattern(512, 1));
    ota.request.nvdsPath = folder.write("cfg.nvds", pagePattern(64, 2));
    ota.request.options.downloadNvds = true;
    // The sample job reads back only what was written, so this makes the two manifests differ in
    // the policy as well.
    ota.readback = Readback::All;
    std::string error;
    const std::optional<Job> made = job::createJob(ota, error);
    // ASSERT macros return without a value and can't be used in a function that returns one. A
    // failure is recorded here, and the list comes back without this job.
    EXPECT_TRUE(made) << error;
    if (made)
        jobs.push_back(*made);
    return jobs;
}

TEST(JobFile, ManifestIsWhatJqPrintsAndTheDigestWhatSha256sumGives)
{
    TempFolder folder;
    for (const Job& job : variedJobs(folder)) {
        SCOPED_TRACE(job.name);
        std::string error;
        const std::string path = folder.path("job.json");
        ASSERT_TRUE(job::writeJobFile(job, path, error)) << error;
        // With -c the output is compact, -S sorts the keys and -j leaves out the final newline. A
        // single extra byte would change the digest, so canonicalManifest has to match this
        // exactly.
        const ShellResult jq = shell("jq -cjS .manifest " + shellQuoted(path));
        ASSERT_EQ(jq.status, 0);
        EXPECT_EQ(jq.out, job::canonicalManifest(job));
        // The status of a pipeline is that of its last command, so this one tells only about
        // sha256sum. That jq can read the file was settled by the check above.
        const ShellResult sum = shell("jq -cjS .manifest " + shellQuoted(path) + " | sha256sum");
        ASSERT_EQ(sum.status, 0);
        EXPECT_EQ(sum.out.substr(0, 64), job.digest);
        EXPECT_EQ(job.digest, job::manifestDigest(job));
        // -j also prints a string without its quotation marks, so the output can be compared with
        // the digest directly.
        EXPECT_EQ(shell("jq -j .digest " + shellQuoted(path)).out, job.digest);
    }
}

TEST(JobFile, ReadsBackWhatWasWritten)
{
    TempFolder folder;
    // Taken by value, because each job gets a signature added before it is written.
    for (Job job : variedJobs(folder)) {
        job::JobSignature signature;
        // A made-up key of 32 bytes and signature of 64 have the right form but sign nothing. The
        // file must still read back: readJobFile judges the form, and whether a signature holds is
        // for checkJob to say.
        signature.publicKey = job::toBase64(pagePattern(32, 1));
        signature.fingerprint = std::string(64, 'e');
        signature.signature = job::toBase64(pagePattern(64, 2));
        job.signatures.push_back(signature);
        std::string error;
        const std::string path = folder.path("job.json");
        ASSERT_TRUE(job::writeJobFile(job, path, error)) << error;
        const std::optional<Job> read = job::readJobFile(path, error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(job::canonicalManifest(*read), job::canonicalManifest(job));
        // The digest covers the manifest alone, so the signature added above leaves it unchanged.
        EXPECT_EQ(read->digest, job.digest);
        EXPECT_EQ(read->signatures, job.signatures);
        ASSERT_EQ(read->images.size(), job.images.size());
        for (std::size_t i = 0; i < job.images.size(); ++i) {
            // The image bytes stand outside the manifest, in the file's own "images" object, so
            // equal manifests alone would not show that they came back intact.
            EXPECT_EQ(read->images[i].bytes, job.images[i].bytes);
            EXPECT_EQ(read->images[i].fileName, job.images[i].fileName);
        }
        EXPECT_EQ(read->identity, job.identity);
        EXPECT_EQ(read->settings, job.settings);
        EXPECT_EQ(read->readback, job.readback);
    }
}

TEST(JobFile, ReplacingKeepsTheOldFileUntilTheNewOneIsComplete)
{
    TempFolder folder;
    const Job job = sampleJob(folder);
    std::string error;
    const std::string path = folder.path("job.json");
    ASSERT_TRUE(job::writeJobFile(job, path, error)) << error;
    // A folder that cannot be written: the job there stays as it was.
    ::chmod(folder.root().c_str(), 0500);
    // Only the name differs, so the read further down can tell which of the two jobs is in the
    // file.
    Job other = job;
    other.name = "other";
    // With mode 0500 the folder can be read and entered, but no file can be created in it.
    // Permission bits do not hold root back, so the check is skipped there.
    if (::geteuid() != 0) {  // root writes anyway
        // EXPECT rather than ASSERT: an early return would leave the folder without write
        // permission, as the chmod after this block would not run.
        EXPECT_FALSE(job::writeJobFile(other, path, error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        // The failed write must leave the earlier job complete and readable, not cut short or
        // empty.
        EXPECT_EQ(job::readJobFile(path, error)->name, job.name);
    }
    ::chmod(folder.root().c_str(), 0700);
}

struct MalformedCase {
    const char* what;
    const char* jqFilter;  // applied to a good job file; empty: the text below is the file
    // Used only when jqFilter is empty. If both are empty, the case is a file of no bytes.
    const char* text;
    const char* reason;    // a part of the error
};

// Each case edits one thing in a good file with jq, or supplies the whole text where jq could not
// produce it. The error must name the value at fault, so a file refused for some other reason does
// not pass.
TEST(JobFile, RefusesMalformedFilesWithTheirReason)
{
    // The indices follow the sample job: images[0] is the application and images[1] the data
    // image, so giving the second the role app makes a duplicate. "AAAA" is valid base64 but
    // decodes to 3 bytes, not the 32 of a key; "QUI" has 3 characters where base64 comes in groups
    // of 4. Filters that edit the manifest leave the digest as it was, yet the reason expected is
    // the edited value's.
    const MalformedCase cases[] = {
        {"not JSON", "", "{\"format\":", "not JSON"},
        {"empty", "", "", "not JSON"},
        {"an array", "", "[1,2]", "not a JSON object"},
        {"another format", ".format=\"other\"", "", "its \"format\" is not \"halyard-job\""},
        {"a later version", ".format_version=3", "", "a job of format version 3, made by a later halyard"},
        {"a version not a number", ".format_version=\"1\"", "", "format_version is not a whole number"},
        {"version zero", ".format_version=0", "", "format_version 0 is not from 1"},
        {"manifest's version differs", ".manifest.format_version=3", "",
         "manifest.format_version is not the file's"},
        {"no name", "del(.manifest.name)", "", "manifest has no \"name\""},
        {"an unknown manifest key", ".manifest.extra=1", "", "manifest has an unknown key \"extra\""},
        {"an unknown top key", ".comment=\"x\"", "", "the file has an unknown key \"comment\""},
        {"a number as text", ".manifest.settings.baud=\"115200\"", "", "manifest.settings.baud is not a whole number"},
        {"a fraction", ".manifest.settings.baud=1.5", "", "manifest.settings.baud is not a whole number"},
        {"a crystal", ".manifest.settings.crystal=24", "", "crystal is 24, not 16 or 32"},
        {"a location", ".manifest.settings.location=\"rom\"", "", "not flash or sram"},
        {"a flag as text", ".manifest.settings.verify=\"yes\"", "", "manifest.settings.verify is not true or false"},
        {"a policy", ".manifest.readback=\"none\"", "", "manifest.readback is \"none\", not written or all"},
        {"a role", ".manifest.images[0].role=\"boot\"", "", "role is \"boot\", not app, nvds, data or ota"},
        {"a role twice", ".manifest.images[1].role=\"app\"", "", "has the role app twice"},
        {"a path as file name", ".manifest.images[0].file=\"../../etc/passwd\"", "", "holds a folder separator"},
        {"a dot-dot file name", ".manifest.images[0].file=\"..\"", "", "is '..', not a file name"},
        {"an empty file name", ".manifest.images[0].file=\"\"", "", "file is empty"},
        {"a negative size", ".manifest.images[0].size=-1", "", "size -1 is not from 0"},
        {"a short sha256", ".manifest.images[0].sha256=\"abc\"", "", "sha256 is not 64 lower-case"},
        {"bad base64", ".images.app=\"@@@@\"", "", "images.app is not base64"},
        {"base64 without padding", ".images.app=\"QUI\"", "", "images.app is not base64"},
        {"image bytes missing", "del(.images.data)", "", "images has no \"data\""},
        {"image bytes not listed", ".images.nvds=\"AAAA\"", "", "images has \"nvds\", which the manifest does not list"},
        {"a control character", ".manifest.name=\"a\\u001b[2Jb\"", "", "manifest.name holds a control character"},
        {"a digest", ".digest=\"XYZ\"", "", "digest is not 64 lower-case"},
        {"signatures not a list", ".signatures={}", "", "signatures is not an array"},
        {"a signature's algorithm", ".signatures=[{algorithm:\"rsa\",public_key:\"\",fingerprint:\"\",signature:\"\"}]",
         "", "signatures[0].algorithm is \"rsa\", not ed25519"},
        {"a short key", ".signatures=[{algorithm:\"ed25519\",public_key:\"AAAA\",fingerprint:\"\",signature:\"\"}]",
         "", "public_key is not the base64 of a 32-byte key"},
        {"identity without range", ".manifest.identity={where:\"data:0:6\"}", "", "manifest.identity has no \"range\""},
    };
    TempFolder folder;
    std::string error;
    // The good file is only ever read; each edit goes to bad.json, so no case builds on the one
    // before.
    const std::string good = folder.path("good.json");
    ASSERT_TRUE(job::writeJobFile(sampleJob(folder), good, error)) << error;
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.path("bad.json");
        // The filter is quoted for the shell, since the filters hold quotation marks, brackets and
        // braces that the shell would otherwise interpret.
        if (*c.jqFilter != '\0')
            ASSERT_EQ(shell("jq -c " + shellQuoted(c.jqFilter) + " " + shellQuoted(good) + " > " + shellQuoted(path)).status, 0);
        else
            folder.writeText("bad.json", c.text);
        EXPECT_FALSE(job::readJobFile(path, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Every refusal has to begin with the file's path, so that a user with several jobs can
        // see which one is meant.
        EXPECT_EQ(error.rfind(path, 0), 0u) << error;
    }
}

TEST(JobFile, RefusesWhatIsNoReadableFileWithoutWaiting)
{
    TempFolder folder;
    const std::string fifo = folder.path("fifo.json");
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so a reader that did not guard against this would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(job::readJobFile(fifo, error));
    EXPECT_NE(error.find("Not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(job::readJobFile(folder.root(), error));
    EXPECT_FALSE(job::readJobFile(folder.path("missing.json"), error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // One byte over the limit, and all spaces: had the size not been checked first, the reason
    // would be that the text is not JSON.
    folder.write("huge.json", Bytes(job::kMaxJobFileBytes + 1, ' '));
    EXPECT_FALSE(job::readJobFile(folder.path("huge.json"), error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

}  // namespace
}  // namespace halyard::test
