// Making a draft: Start's own checks refuse a bad image with their text, the
// job holds each file's bytes as they were; and running one: the images
// unpacked under their own names in a private folder, the request and
// identity the job fixes.
#include "job/job_run.h"
#include "job/job_manifest.h"
#include "tests/job/job_fixture.h"

#include <sys/stat.h>

namespace halyard::test {
namespace {

using job::Job;
using job::JobDraft;

// sha256sum prints 64 hex digits, then the file name, so the first 64 characters are the digest.
// If the tool prints nothing, the result is an empty string and the caller's comparison fails.
std::string sha256sumOf(const std::string& path)
{
    return shell("sha256sum " + shellQuoted(path)).out.substr(0, 64);
}

// Lock is set on and verify off, so a mix-up of the two flags on the way from draft to settings
// would show.
TEST(JobCreate, HoldsEachFileAsItWasWithTheDraftsSettings)
{
    TempFolder folder;
    JobDraft draft = sampleDraft(folder);
    draft.request.options.flashLock = true;
    draft.request.options.verify = false;
    draft.request.crystal = Crystal::Mhz32;
    // The row is looked up for the crystal set on the line above. The result is dereferenced
    // unchecked, so the rate must be one that findBaudRow knows for that crystal.
    draft.request.baudRow = *findBaudRow(Crystal::Mhz32, 921600);
    draft.request.flashClockText = "16000000";
    std::string error;
    const std::optional<Job> job = job::createJob(draft, error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->name, draft.name);
    EXPECT_EQ(job->version, draft.version);
    EXPECT_EQ(job->settings.baud, 921600u);
    EXPECT_EQ(job->settings.crystal, Crystal::Mhz32);
    EXPECT_EQ(job->settings.flashClock, "16000000");
    EXPECT_TRUE(job->settings.lock);
    EXPECT_FALSE(job->settings.verify);
    EXPECT_EQ(job->settings.dataAddress, "0x20000");
    EXPECT_EQ(job->identity, draft.identity);
    EXPECT_EQ(job->readback, Readback::Written);
    EXPECT_TRUE(job->signatures.empty());
    // The stored digest has to equal one computed afresh from the finished job, so nothing may
    // change the manifest after createJob has set it.
    EXPECT_EQ(job->digest, job::manifestDigest(*job));
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // list. The order counts too: the application comes first, then the data image.
    ASSERT_EQ(job->images.size(), 2u);
    EXPECT_EQ(job->images[0].area, ImageArea::App);
    EXPECT_EQ(job->images[0].fileName, "app.bin");
    EXPECT_EQ(job->images[0].bytes, pagePattern(1024, 3));
    EXPECT_EQ(job->images[0].size, 1024u);
    // The expected value comes from the sha256sum tool reading the source file, so it does not
    // depend on the project's own hashing.
    EXPECT_EQ(job->images[0].sha256, sha256sumOf(draft.request.appPath));
    EXPECT_EQ(job->images[1].area, ImageArea::Data);
    EXPECT_EQ(job->images[1].sha256, sha256sumOf(draft.request.dataPath));
}

// The job keeps the 32 characters of the text, not the 4 data bytes they describe. The first
// record has a valid checksum: 04+01+02+03+04 = 0x0E, and 0x100 - 0x0E = 0xF2.
TEST(JobCreate, IntelHexTextIsKeptAsTextUnderItsName)
{
    TempFolder folder;
    JobDraft draft;
    draft.name = "hex";
    draft.version = "1";
    const std::string hex = ":0400000001020304F2\n:00000001FF\n";
    draft.request.appPath = folder.writeText("fw.hex", hex);
    draft.request.options.downloadApp = true;
    std::string error;
    const std::optional<Job> job = job::createJob(draft, error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->images[0].fileName, "fw.hex");
    EXPECT_EQ(job->images[0].bytes, asBytes(hex));
}

TEST(JobCreate, WithOtaTheLoaderGoesIntoTheJob)
{
    TempFolder folder;
    JobDraft draft = sampleDraft(folder);
    // Without an identity the draft tests only the loader; the OTA cases in the refusal table
    // below drop it as well.
    draft.identity.reset();
    draft.request.options.ota = true;
    draft.request.otaLoaderPath = folder.write("OTA.bin", pagePattern(600, 7));
    std::string error;
    const std::optional<Job> job = job::createJob(draft, error);
    ASSERT_TRUE(job) << error;
    // image() finds an image by its area and gives a null pointer when the job has none, hence the
    // ASSERT before the pointer is used.
    const job::JobImage* loader = job->image(ImageArea::OtaLoader);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->fileName, "OTA.bin");
    EXPECT_EQ(loader->bytes, pagePattern(600, 7));
    EXPECT_TRUE(job->settings.ota);
}

TEST(JobCreate, RefusesADraftThatCouldNotRunWithTheReason)
{
    // Each case makes a good sample draft bad in one respect and names a part of the expected
    // error. The numbers follow from sampleDraft's files: its data image has 256 bytes, so an
    // identity of 6 bytes at 0xFC (252) would end at 258. The version "1\xC3" ends in a UTF-8 lead
    // byte with no byte after it.
    const struct {
        const char* what;
        std::function<void(JobDraft&, const TempFolder&)> change;
        const char* error;
    } cases[] = {
        {"a missing application", [](JobDraft& d, const TempFolder& f) { d.request.appPath = f.path("none.bin"); },
         "Open application file failed !"},
        {"an application of odd length",
         [](JobDraft& d, const TempFolder& f) { d.request.appPath = f.write("odd.bin", pagePattern(1023, 1)); },
         "Application file length is not 4 integer times, Please check it!"},
        {"a data image at a bad address", [](JobDraft& d, const TempFolder&) { d.request.dataAddressText = "0x20100"; },
         "Data address must be a sector's first address!"},
        {"a missing NVDS",
         [](JobDraft& d, const TempFolder& f) {
             // sampleDraft switches on only the application and the data image, so the option is
             // set here along with the path; the missing file matters only if NVDS is to be
             // written.
             d.request.options.downloadNvds = true;
             d.request.nvdsPath = f.path("none.nvds");
         },
         "Open configuration file failed !"},
        {"nothing to program",
         [](JobDraft& d, const TempFolder&) {
             d.request.options.downloadApp = d.request.options.downloadData = false;
             // The sample identity lies in the data image, which is now switched off. Left in
             // place, it could be refused for an image not written before "nothing to program" is
             // reached.
             d.identity.reset();
         },
         "nothing to program"},
        {"a missing OTA loader",
         [](JobDraft& d, const TempFolder& f) {
             d.identity.reset();
             d.request.options.ota = true;
             // path() only names the file and nothing here creates it, so the loader is missing
             // when the draft is checked.
             d.request.otaLoaderPath = f.path("OTA.bin");
         },
         "the OTA loader "},
        {"an oversized OTA loader",
         [](JobDraft& d, const TempFolder& f) {
             d.identity.reset();
             d.request.options.ota = true;
             // One byte over the limit, 3841 where the message gives 3840, so a check that is off
             // by one would let it through.
             d.request.otaLoaderPath = f.write("OTA.bin", pagePattern(kOtaLoaderMaxLength + 1, 7));
         },
         "OTA.bin: larger than 3840 bytes"},
        {"an identity beyond its image",
         [](JobDraft& d, const TempFolder&) { d.identity->where = "data:0xFC:6"; }, "data image"},
        {"an identity in an image not written",
         [](JobDraft& d, const TempFolder&) { d.identity->where = "nvds:0:6"; }, "NVDS image, which this run does not write"},
        {"an identity range that is no range",
         [](JobDraft& d, const TempFolder&) { d.identity->range = "9-1"; }, "--identity-range"},
        {"no name", [](JobDraft& d, const TempFolder&) { d.name.clear(); }, "a job needs a name"},
        {"no version", [](JobDraft& d, const TempFolder&) { d.version.clear(); }, "a job needs a version"},
        {"a control character in the name", [](JobDraft& d, const TempFolder&) { d.name = "a\tb"; },
         "the name holds a control character"},
        {"bytes that are no UTF-8 in the version", [](JobDraft& d, const TempFolder&) { d.version = "1\xC3"; },
         "the version is not valid UTF-8"},
        {"a control character in the identity", [](JobDraft& d, const TempFolder&) { d.identity->range += "\n"; },
         "the identity holds a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder and draft for each case keep them independent: the OTA.bin written for the
        // oversized case can't turn up in the one that needs it missing.
        TempFolder folder;
        JobDraft draft = sampleDraft(folder);
        c.change(draft, folder);
        // Declared inside the loop, so a message left by an earlier case can't satisfy the search
        // below.
        std::string error;
        EXPECT_FALSE(job::createJob(draft, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(JobRun, UnpacksEachImageUnderItsNameInAPrivateFolder)
{
    TempFolder folder;
    Job job = sampleJob(folder);
    // Two files of the same name from different folders.
    job.images.insert(job.images.begin() + 1, job::makeJobImage(ImageArea::Nvds, "app.bin", pagePattern(64, 8)));
    std::string error;
    // Kept outside the block, since the folder's name is still needed once the JobFiles object
    // that owns it is gone.
    std::string where;
    {
        // The unpacked folder lives as long as this object. The block ends its life, and the check
        // after the block expects the folder to have gone with it.
        const std::unique_ptr<job::JobFiles> files = job::JobFiles::unpack(job, error);
        ASSERT_TRUE(files) << error;
        where = files->folder();
        struct stat info {};
        ASSERT_EQ(::stat(where.c_str(), &info), 0);
        // The mask drops the file type bits from st_mode. What remains must be 0700: the owner has
        // full access, group and others none.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // Paths are looked up by area, not by name. The App and Nvds images are both called
        // app.bin but hold different bytes, so the two can pass only if they lie in separate
        // folders below the private one.
        for (const job::JobImage& image : job.images) {
            const std::string& path = files->path(image.area);
            EXPECT_EQ(std::filesystem::path(path).filename(), image.fileName);
            // rfind with position 0 matches only at the start, so this asks whether the path
            // begins with the folder. The added slash keeps a neighbour whose name merely starts
            // the same from matching.
            EXPECT_EQ(path.rfind(where + "/", 0), 0u) << path;
            std::ifstream in(path, std::ios::binary);
            // A file that could not be opened reads as empty and so differs from the image's
            // bytes.
            EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), image.bytes) << path;
        }
        // An area the job has no image for gives an empty path, not an error.
        EXPECT_EQ(files->path(ImageArea::OtaLoader), "");
    }
    EXPECT_FALSE(std::filesystem::exists(where));
}

TEST(JobRun, RefusesANameThatWouldLeaveItsFolder)
{
    TempFolder folder;
    // The names climb out, stand for a folder, are empty or hold a separator. The backslash is
    // refused too, although it is an ordinary character in a POSIX file name.
    for (const char* name : {"../escape.bin", "..", ".", "", "a/b", "a\\b"}) {
        SCOPED_TRACE(name);
        Job job = sampleJob(folder);
        // The name is changed after createJob has made the job, so unpack has to check it itself
        // and can't rely on the draft's checks.
        job.images[0].fileName = name;
        std::string error;
        EXPECT_FALSE(job::JobFiles::unpack(job, error));
        EXPECT_NE(error.find("the job's app file name"), std::string::npos) << error;
    }
    // This is where "../escape.bin" would land if written from a folder directly below the
    // system's temporary directory. A file of that name left there by something else would also
    // fail this check.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "escape.bin"));
}

// Follows the settings all the way round: from the draft into a job, and from the job back into a
// run request that must match the draft.
TEST(JobRun, TheRequestIsTheDraftsAndTheImagesTheJobsOwn)
{
    TempFolder folder;
    JobDraft draft = sampleDraft(folder);
    draft.request.crystal = Crystal::Mhz32;
    draft.request.baudRow = *findBaudRow(Crystal::Mhz32, 460800);
    draft.request.flashClockText = "24000000";
    draft.request.options.fastBoot = true;
    draft.request.options.verify = false;
    std::string error;
    const std::optional<Job> job = job::createJob(draft, error);
    ASSERT_TRUE(job) << error;
    // The request below holds paths into this folder, so files must stay alive for as long as the
    // request is used.
    const auto files = job::JobFiles::unpack(*job, error);
    ASSERT_TRUE(files) << error;
    const std::optional<RunRequest> request = job::jobRunRequest(*job, *files, error);
    ASSERT_TRUE(request) << error;
    EXPECT_EQ(request->crystal, draft.request.crystal);
    EXPECT_EQ(request->baudRow, draft.request.baudRow);
    EXPECT_EQ(request->flashClockText, "24000000");
    // The options are compared field by field, so an option added later is covered only once it
    // gets a line of its own here.
    const OperationOptions& got = request->options;
    const OperationOptions& want = draft.request.options;
    EXPECT_EQ(got.appLocation, want.appLocation);
    EXPECT_EQ(got.downloadApp, want.downloadApp);
    EXPECT_EQ(got.downloadNvds, want.downloadNvds);
    EXPECT_EQ(got.downloadData, want.downloadData);
    EXPECT_EQ(got.verify, want.verify);
    EXPECT_EQ(got.flashLock, want.flashLock);
    EXPECT_EQ(got.ota, want.ota);
    EXPECT_EQ(got.fastBoot, want.fastBoot);
    EXPECT_EQ(request->appFlashAddressText, draft.request.appFlashAddressText);
    EXPECT_EQ(request->dataAddressText, "0x20000");
    // The images' paths must be those of the unpacked copies, not the draft's files, so that a run
    // programs the bytes the job holds.
    EXPECT_EQ(request->appPath, files->path(ImageArea::App));
    EXPECT_EQ(request->dataPath, files->path(ImageArea::Data));
    EXPECT_EQ(request->nvdsPath, "");

    // The identity is kept as text and parsed here: "mac=data:0x20:6" gives the space mac, the
    // area data and the offset 0x20, and the first value is the lower end of the range.
    const std::optional<IdentityPool> pool = job::jobIdentity(*job, error);
    ASSERT_TRUE(pool) << error;
    EXPECT_EQ(pool->space, "mac");
    EXPECT_EQ(pool->area, "data");
    EXPECT_EQ(pool->offset, 0x20u);
    EXPECT_EQ(pool->first, 0xC0FFEE000001u);

    // A job stores its rate as a number, and jobRunRequest has to find the crystal's row for it
    // again. 12345 has none, so the request is refused.
    Job wrongRate = *job;
    wrongRate.settings.baud = 12345;
    EXPECT_FALSE(job::jobRunRequest(wrongRate, *files, error));
    EXPECT_NE(error.find("the job's rate 12345 is not a rate of the 32 MHz crystal"), std::string::npos) << error;
    Job noIdentity = *job;
    noIdentity.identity.reset();
    // No identity is not an error: the result is empty and so is the text. error still holds the
    // rate message from above, so this also shows that jobIdentity clears it.
    EXPECT_FALSE(job::jobIdentity(noIdentity, error));
    EXPECT_EQ(error, "");
}

TEST(JobFields, AJobWithFieldsHoldsItsListsAndGivesTheRunTheFieldsAsTheyWereMade)
{
    TempFolder folder;
    const JobDraft draft = sampleDraftWithFields(folder);
    std::string error;
    const std::optional<Job> job = job::createJob(draft, error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->formatVersion(), 2);
    EXPECT_EQ(job->fields, draft.fields);
    // The draft has three fields, but only the serial field reads from a file, so the job carries
    // one list.
    ASSERT_EQ(job->lists.size(), 1u);
    EXPECT_EQ(job->lists[0].field, "serial");
    EXPECT_EQ(job->lists[0].fileName, "serials.txt");
    EXPECT_EQ(job->lists[0].sha256, sha256sumOf(folder.path("serials.txt")));

    // Written and read again: the same job, at format version 2.
    const std::string path = folder.path("fields.job");
    ASSERT_TRUE(job::writeJobFile(*job, path, error)) << error;
    // The version stands twice, at the top of the file and in the manifest, and both must agree.
    // The field's definition is kept word for word, including the path the list originally came
    // from.
    EXPECT_EQ(shell("jq -r '.format_version, .manifest.format_version, .manifest.fields[1]' " + shellQuoted(path)).out,
              "2\n2\n" + draft.fields[1] + "\n");
    const std::optional<Job> read = job::readJobFile(path, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->fields, job->fields);
    EXPECT_EQ(read->lists, job->lists);
    EXPECT_EQ(job::manifestDigest(*read), job->digest);

    // The run reads the list from the job's own copy, not from the file.
    ASSERT_EQ(std::remove(folder.path("serials.txt").c_str()), 0);
    const auto files = job::JobFiles::unpack(*read, error);
    ASSERT_TRUE(files) << error;
    const auto fields = job::jobFields(*read, *files, error);
    ASSERT_TRUE(fields) << error;
    ASSERT_EQ(fields->size(), 3u);
    EXPECT_EQ((*fields)[1].listValues, (std::vector<std::string>{"KX40-000001", "KX40-000002"}));
    // The definition still names the original path, so jobFields has to point the list at the
    // unpacked copy in the job's folder.
    EXPECT_EQ((*fields)[1].listFile.rfind(files->folder(), 0), 0u) << (*fields)[1].listFile;

    // A job without fields stays at format version 1, as earlier tools read it.
    EXPECT_EQ(sampleJob(folder).formatVersion(), 1);
}

TEST(JobFields, ADraftWhoseFieldsCouldNotRunIsRefusedWithTheReason)
{
    // Declared before the table, because one case builds its definition from a path in this
    // folder.
    TempFolder folder;
    // The last case needs 4 bytes at 0xFE (254) and so would end at 258, beyond the sample's data
    // image of 256 bytes.
    const struct {
        const char* what;
        std::vector<std::string> fields;
        std::string error;  // a part of it
    } cases[] = {
        {"a bad definition", {"x=blob:data:0x10:4"}, "--field x=blob:data:0x10:4: "},
        {"an unknown template field", {"t=text:data:0x10:8,template={nope}"}, "nope"},
        {"a list that is missing", {"s=list:data:0x10:8,file=" + folder.path("missing.txt")}, "missing.txt"},
        {"beyond the data image", {"c=const:data:0xFE:4,bytes=01020304"}, "beyond"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // sampleDraft writes the same two files again each round. It never creates missing.txt, so
        // sharing one folder does no harm here.
        JobDraft draft = sampleDraft(folder);
        draft.fields = c.fields;
        std::string error;
        EXPECT_FALSE(job::createJob(draft, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(JobRun, TheProvenanceSaysWhetherATrustedKeySignedIt)
{
    TempFolder folder;
    // This job carries no signature in either half, so whether the run counts as signed depends
    // only on the JobCheck passed in, not on the job's own list of signatures.
    const Job job = sampleJob(folder);
    job::JobCheck trusted;
    trusted.verdict = job::JobVerdict::Trusted;
    trusted.signer = std::string(64, 'a');
    const RunProvenance signedRun = job::jobProvenance(job, trusted);
    EXPECT_EQ(signedRun.jobName, job.name);
    EXPECT_EQ(signedRun.jobVersion, job.version);
    EXPECT_EQ(signedRun.jobDigest, job.digest);
    EXPECT_TRUE(signedRun.jobSigned);
    EXPECT_EQ(signedRun.jobSigner, trusted.signer);
    job::JobCheck draft;
    draft.verdict = job::JobVerdict::Unsigned;
    const RunProvenance draftRun = job::jobProvenance(job, draft);
    // An unsigned job is still recorded as the run's job; only the signed flag and the signer stay
    // empty.
    EXPECT_TRUE(draftRun.hasJob());
    EXPECT_FALSE(draftRun.jobSigned);
    EXPECT_EQ(draftRun.jobSigner, "");
}

}  // namespace
}  // namespace halyard::test
