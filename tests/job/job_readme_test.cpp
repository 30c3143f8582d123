// The README's recipe for checking a job with standard tools, run exactly as
// it is written there: it passes for a signed job and fails for an altered
// one or one signed by another key.
#include "job/job_trust.h"
#include "tests/job/job_fixture.h"

namespace halyard::test {
namespace {

// The commands between the README's job-check markers, without the fence.
std::string readmeRecipe()
{
    // HALYARD_README has to be defined by the build as the README's path. If the file can't be
    // opened the text is empty, no marker is found and the recipe comes back empty.
    std::ifstream in(HALYARD_README);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t begin = text.find("<!-- job-check:begin -->\n```sh\n");
    // The end marker is sought together with the closing fence, so the recipe stops just before
    // the fence and keeps its last newline.
    const std::size_t end = text.find("```\n<!-- job-check:end -->");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return {};
    // The search starts at the marker, so other sh blocks earlier in the README are passed over.
    // The 6 is the length of the opening fence line: three backticks, "sh" and the newline.
    const std::size_t start = text.find("```sh\n", begin) + 6;
    return text.substr(start, end - start);
}

int runRecipe(const TempFolder& folder, const std::string& job, const std::string& key)
{
    // The recipe gets JOB and KEY from the environment and runs in the test's folder, where any
    // files it makes by relative name end up. With -e, -u and pipefail, a failing command, an
    // unset variable or a failure inside a pipe ends it with a nonzero status.
    const std::string recipe = readmeRecipe();
    return shell("cd " + shellQuoted(folder.root()) + " && JOB=" + shellQuoted(job) + " KEY=" + shellQuoted(key) +
                 " bash -euo pipefail -c " + shellQuoted(recipe) + " >/dev/null 2>&1")
        .status;
}

TEST(JobReadme, TheStandardToolsRecipeChecksAJobAsHalyardDoes)
{
    // An empty recipe would exit with 0 for any job, so this has to be ruled out first.
    ASSERT_NE(readmeRecipe(), "") << "the README's job-check markers are gone";
    TempFolder folder;
    const KeyPair release = makeKeyPair(folder, "release");
    const KeyPair other = makeKeyPair(folder, "other");
    job::Job job = sampleJob(folder);
    std::string error;
    ASSERT_TRUE(job::signJob(job, release.privatePem, error)) << error;
    const std::string good = folder.path("good.job");
    ASSERT_TRUE(job::writeJobFile(job, good, error)) << error;
    // This pass gives the failures below their meaning, since a missing tool would also end the
    // recipe with a nonzero status.
    EXPECT_EQ(runRecipe(folder, good, release.publicPem), 0);
    EXPECT_NE(runRecipe(folder, good, other.publicPem), 0) << "another key";

    // Each change is made after signing and leaves the digest in the job as it was. The signature
    // case swaps one character between A and B, so it is sure to differ and is still a base64
    // character.
    const struct {
        const char* what;
        std::function<void(job::Job&)> alter;
    } altered[] = {
        {"an image byte", [](job::Job& j) { j.images[0].bytes[3] ^= 0x10; }},
        {"an image's size", [](job::Job& j) { j.images[1].size += 4; }},
        {"a manifest field", [](job::Job& j) { j.settings.baud = 921600; }},
        {"the signature",
         [](job::Job& j) { j.signatures[0].signature[10] = j.signatures[0].signature[10] == 'A' ? 'B' : 'A'; }},
    };
    for (const auto& c : altered) {
        SCOPED_TRACE(c.what);
        job::Job changed = job;
        c.alter(changed);
        const std::string path = folder.path("changed.job");
        ASSERT_TRUE(job::writeJobFile(changed, path, error)) << error;
        EXPECT_NE(runRecipe(folder, path, release.publicPem), 0);
        // The project's own check runs on the same altered job, so the recipe and checkJob have to
        // agree. Which verdict it gives may vary with the change.
        EXPECT_NE(job::checkJob(changed, *job::trustedKeys({release.publicPem}, error)).verdict,
                  job::JobVerdict::Trusted);
    }
}

TEST(JobReadme, TheRecipeChecksTheListsOfAJobWithDataFields)
{
    TempFolder folder;
    const KeyPair release = makeKeyPair(folder, "release");
    std::string error;
    std::optional<job::Job> job = job::createJob(sampleDraftWithFields(folder), error);
    ASSERT_TRUE(job) << error;
    ASSERT_TRUE(job::signJob(*job, release.privatePem, error)) << error;
    const std::string good = folder.path("fields.job");
    ASSERT_TRUE(job::writeJobFile(*job, good, error)) << error;
    EXPECT_EQ(runRecipe(folder, good, release.publicPem), 0);

    job::Job changed = *job;
    // Turns the third character of the first serial number from '4' (0x34) into '5' (0x35). The
    // list's recorded SHA-256 stays the same and no longer fits the bytes.
    changed.lists[0].bytes[2] ^= 0x01;
    const std::string path = folder.path("changed.job");
    ASSERT_TRUE(job::writeJobFile(changed, path, error)) << error;
    EXPECT_NE(runRecipe(folder, path, release.publicPem), 0) << "a byte of the list";
    // Here the verdict must be exactly Altered, which is stricter than the earlier test: the
    // signature itself was not touched, only the list's content.
    EXPECT_EQ(job::checkJob(changed, *job::trustedKeys({release.publicPem}, error)).verdict, job::JobVerdict::Altered);
}

}  // namespace
}  // namespace halyard::test
