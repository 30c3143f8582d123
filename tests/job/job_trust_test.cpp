// Trust: signatures made here verify with openssl and openssl's verify here;
// a job altered in any part, signed by nobody or by no trusted key gets its
// verdict; the trusted-key folders and --trust files are read as documented.
#include "job/base64.h"
#include "job/job_manifest.h"
#include "job/job_trust.h"
#include "tests/job/job_fixture.h"

#include <cstdlib>
#include <functional>

namespace halyard::test {
namespace {

using job::Job;
using job::JobVerdict;

// Decodes two characters at a time, so "0a1f" gives the bytes 0x0A and 0x1F. The bound is written
// i + 1 < size, not i < size - 1, because the unsigned size would wrap on an empty string; an odd
// last character is dropped. The tests need it because job.digest is hex text while openssl is
// given the bytes themselves.
std::vector<std::uint8_t> fromHex(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Reports an unreadable key file as a test failure and still returns a list, empty in that case.
// ASSERT_TRUE can't be used here, as it returns without a value and so needs a void function.
std::vector<job::TrustedKey> trust(const std::vector<std::string>& files)
{
    std::string error;
    auto keys = job::trustedKeys(files, error);
    EXPECT_TRUE(keys) << error;
    return keys.value_or(std::vector<job::TrustedKey>{});
}

// Keeps the trusted-key folders of the user running the tests out.
class JobTrust : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so the variable is set before each test and
    // removed again after it; otherwise a later test would look in a folder that is already gone.
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", m_config.root().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
    // Separate from m_folder, where the key pairs are made. A generated key is therefore trusted
    // only when a test passes its path or copies it into the configuration folder.
    TempFolder m_config;
    TempFolder m_folder;
};

TEST_F(JobTrust, HalyardsSignatureVerifiesWithOpenssl)
{
    const KeyPair keys = makeKeyPair(m_folder, "signer");
    Job job = sampleJob(m_folder);
    std::string error;
    ASSERT_TRUE(job::signJob(job, keys.privatePem, error)) << error;
    ASSERT_EQ(job.signatures.size(), 1u);
    // What is signed is the bytes the digest spells, not its hex text; writing the string itself
    // here would make openssl reject the signature.
    m_folder.write("digest.bin", fromHex(job.digest));
    m_folder.write("sig.bin", *job::fromBase64(job.signatures[0].signature));
    // With -rawin openssl takes the file as the message itself rather than as a hash made
    // beforehand. The exit status carries the outcome, and the output is kept only for the failure
    // message.
    const ShellResult verify =
        shell("openssl pkeyutl -verify -pubin -inkey " + shellQuoted(keys.publicPem) + " -rawin -in " +
              shellQuoted(m_folder.path("digest.bin")) + " -sigfile " + shellQuoted(m_folder.path("sig.bin")));
    EXPECT_EQ(verify.status, 0) << verify.out;
    // The fingerprint is the SHA-256 of the key's 32 raw bytes (the end of its DER form).
    const ShellResult fingerprint =
        shell("openssl pkey -pubin -in " + shellQuoted(keys.publicPem) + " -outform DER | tail -c 32 | sha256sum");
    // sha256sum prints 64 hex digits followed by a file name column, so only the first 64
    // characters are compared. On empty output substr(0, 64) yields an empty string and the check
    // fails without throwing.
    EXPECT_EQ(fingerprint.out.substr(0, 64), job.signatures[0].fingerprint);
    EXPECT_EQ(job::checkJob(job, trust({keys.publicPem})).verdict, JobVerdict::Trusted);
}

TEST_F(JobTrust, OpensslsSignatureVerifiesHere)
{
    const KeyPair keys = makeKeyPair(m_folder, "openssl");
    Job job = sampleJob(m_folder);
    m_folder.write("digest.bin", fromHex(job.digest));
    ASSERT_EQ(shell("openssl pkeyutl -sign -inkey " + shellQuoted(keys.privatePem) + " -rawin -in " +
                    shellQuoted(m_folder.path("digest.bin")) + " -out " + shellQuoted(m_folder.path("sig.bin")))
                  .status,
              0);
    const std::vector<job::TrustedKey> trusted = trust({keys.publicPem});
    ASSERT_EQ(trusted.size(), 1u);
    // An Ed25519 signature is 64 bytes, which is 88 base64 characters. By default base64 breaks
    // lines at 76, so -w0 is needed to get one unbroken string with no newline at its end.
    const ShellResult signature = shell("base64 -w0 " + shellQuoted(m_folder.path("sig.bin")));
    // The entry is built by hand, without signJob, so that only checkJob is under test. Key and
    // fingerprint come from the loaded trusted key and so agree with it.
    job.signatures.push_back({"ed25519", trusted[0].publicKey, trusted[0].fingerprint, signature.out});
    const job::JobCheck check = job::checkJob(job, trusted);
    EXPECT_EQ(check.verdict, JobVerdict::Trusted) << check.text;
    EXPECT_EQ(check.signer, trusted[0].fingerprint);
}

TEST_F(JobTrust, EveryAlterationIsFound)
{
    const KeyPair a = makeKeyPair(m_folder, "a");
    const KeyPair b = makeKeyPair(m_folder, "b");
    const std::vector<job::TrustedKey> trusted = trust({a.publicPem, b.publicPem});
    Job signedJob = sampleJob(m_folder);
    std::string error;
    ASSERT_TRUE(job::signJob(signedJob, a.privatePem, error)) << error;
    // The copy drops the first key's signature before signing, which puts b's at index 0. It is a
    // genuine signature of the unaltered digest, and the cases below misuse it.
    Job byB = signedJob;
    byB.signatures.clear();
    ASSERT_TRUE(job::signJob(byB, b.privatePem, error)) << error;
    const job::JobSignature signatureOfB = byB.signatures[0];

    // Each row changes a fresh copy of the signed job and names the verdict and a part of the text
    // expected. std::function is used because some of the lambdas capture signatureOfB.
    const struct {
        const char* what;
        std::function<void(Job&)> alter;
        JobVerdict verdict;
        const char* text;
    } cases[] = {
        {"nothing", [](Job&) {}, JobVerdict::Trusted, "trusted: signed by"},
        {"an image byte", [](Job& j) { j.images[1].bytes[17] ^= 0x01; }, JobVerdict::Altered,
         "its data image (data.bin) does not match"},
        {"an image's length", [](Job& j) { j.images[0].bytes.push_back(0); }, JobVerdict::Altered,
         "its app image (app.bin) does not match"},
        {"an image and its SHA-256",
         [](Job& j) {
             // The replacement image comes with a SHA-256 of its own, so image and hash agree and
             // only the manifest digest shows the change.
             j.images[0] = job::makeJobImage(ImageArea::App, "app.bin", pagePattern(1024, 4));
         },
         JobVerdict::Altered, "its manifest does not match its digest"},
        {"a manifest field", [](Job& j) { j.settings.lock = true; }, JobVerdict::Altered,
         "its manifest does not match its digest"},
        {"the identity", [](Job& j) { j.identity->range = "0xC0FFEE000001-0xC0FFEE0FFFFF"; }, JobVerdict::Altered,
         "its manifest does not match its digest"},
        {"the digest, to match an altered manifest",
         [](Job& j) {
             // Recomputing the digest makes the manifest consistent again; what is left to give
             // the change away is the signature, which was made over the old digest.
             j.version = "2.1.1";
             j.digest = job::manifestDigest(j);
         },
         JobVerdict::Altered, "does not verify"},
        {"the signature", [](Job& j) {
             // The bit is flipped in the decoded bytes and the result encoded again, so the text
             // remains valid base64 of the same length and the failure comes from verification,
             // not from decoding.
             auto raw = *job::fromBase64(j.signatures[0].signature);
             raw[5] ^= 0x80;
             j.signatures[0].signature = job::toBase64(raw);
         },
         JobVerdict::Altered, "does not verify"},
        {"the key, to another trusted one",
         [&](Job& j) {
             // Key and fingerprint now both belong to a trusted key, but the signature bytes are
             // still a's, so being trusted is not enough.
             j.signatures[0].publicKey = signatureOfB.publicKey;
             j.signatures[0].fingerprint = signatureOfB.fingerprint;
         },
         JobVerdict::Altered, "does not verify"},
        {"the key, its fingerprint kept", [&](Job& j) { j.signatures[0].publicKey = signatureOfB.publicKey; },
         JobVerdict::Altered, "does not verify"},
        {"the signature, by another trusted key on another digest",
         [&](Job& j) {
             j.name = "other";
             j.digest = job::manifestDigest(j);
             j.signatures[0] = signatureOfB;
         },
         JobVerdict::Altered, "does not verify"},
        {"a second signature that does not verify beside a good one",
         [&](Job& j) {
             // Pairs b's key with a's signature bytes. The job stays trusted because one good
             // signature by a trusted key suffices, and the signer reported must still be a.
             job::JobSignature bad = signatureOfB;
             bad.signature = j.signatures[0].signature;
             j.signatures.push_back(bad);
         },
         JobVerdict::Trusted, "trusted: signed by"},
        {"the signatures removed", [](Job& j) { j.signatures.clear(); }, JobVerdict::Unsigned, "unsigned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Job job = signedJob;
        c.alter(job);
        const job::JobCheck check = job::checkJob(job, trusted);
        EXPECT_EQ(check.verdict, c.verdict) << check.text;
        EXPECT_NE(check.text.find(c.text), std::string::npos) << check.text;
        EXPECT_EQ(check.ok(), c.verdict == JobVerdict::Trusted);
        if (check.ok())
            EXPECT_EQ(check.signer, signedJob.signatures[0].fingerprint);
        else
            EXPECT_EQ(check.signer, "");
    }
}

TEST_F(JobTrust, TrustIsOnlyInTheKeysTrustedHere)
{
    const KeyPair line = makeKeyPair(m_folder, "line");
    const KeyPair stranger = makeKeyPair(m_folder, "stranger");
    Job job = sampleJob(m_folder);
    std::string error;
    EXPECT_EQ(job::checkJob(job, trust({line.publicPem})).verdict, JobVerdict::Unsigned);
    ASSERT_TRUE(job::signJob(job, stranger.privatePem, error)) << error;
    const job::JobCheck untrusted = job::checkJob(job, trust({line.publicPem}));
    EXPECT_EQ(untrusted.verdict, JobVerdict::Untrusted) << untrusted.text;
    // With no trusted keys at all, a signed job is Untrusted, not Unsigned.
    EXPECT_EQ(job::checkJob(job, {}).verdict, JobVerdict::Untrusted);
    EXPECT_FALSE(job::signatureTrusted(job, job.signatures[0], trust({line.publicPem})));

    // A second signature by the line's key; signing again with a key replaces its signature.
    ASSERT_TRUE(job::signJob(job, line.privatePem, error)) << error;
    ASSERT_TRUE(job::signJob(job, line.privatePem, error)) << error;
    // Three signings leave two entries: the stranger's at index 0 and the line key's at index 1,
    // its second signing having replaced the first.
    ASSERT_EQ(job.signatures.size(), 2u);
    const job::JobCheck check = job::checkJob(job, trust({line.publicPem}));
    EXPECT_EQ(check.verdict, JobVerdict::Trusted) << check.text;
    // The signer named is the trusted one, even though the stranger's signature comes first.
    EXPECT_EQ(check.signer, job.signatures[1].fingerprint);
    EXPECT_TRUE(job::signatureTrusted(job, job.signatures[1], trust({line.publicPem})));
}

TEST_F(JobTrust, SigningRefusesAnAlteredJobAndKeysThatAreNotEd25519)
{
    const KeyPair keys = makeKeyPair(m_folder, "k");
    // The exit status is asserted so that a key openssl failed to make can't pass for one that
    // signJob refused.
    ASSERT_EQ(shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                    shellQuoted(m_folder.path("ec.pem")) + " 2>/dev/null")
                  .status,
              0);
    ASSERT_EQ(shell("openssl genpkey -algorithm ed25519 -aes-128-cbc -pass pass:secret -out " +
                    shellQuoted(m_folder.path("locked.pem")) + " 2>/dev/null")
                  .status,
              0);
    const Job good = sampleJob(m_folder);
    const struct {
        const char* what;
        std::string key;
        bool alter;
        const char* error;
    } cases[] = {
        {"an altered job", keys.privatePem, true, "not signed: its manifest does not match its digest"},
        {"a public key", keys.publicPem, false, "not a PEM private key"},
        {"an EC key", m_folder.path("ec.pem"), false, "not an Ed25519 key (its type is EC)"},
        {"an encrypted key", m_folder.path("locked.pem"), false, "an encrypted key is not read"},
        {"no file", m_folder.path("missing.pem"), false, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Job job = good;
        // Only the name changes and the digest stays as it was, which is the mismatch signJob must
        // notice before it signs.
        if (c.alter)
            job.name = "changed";
        std::string error;
        EXPECT_FALSE(job::signJob(job, c.key, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(job.signatures.empty());
    }
}

TEST_F(JobTrust, KeysComeFromTheUsersFolderAndTheFilesGiven)
{
    const KeyPair mine = makeKeyPair(m_folder, "mine");
    const KeyPair given = makeKeyPair(m_folder, "given");
    const std::string keys = m_config.path("halyard/trusted-keys");
    // copy_file does not create missing parent folders, so this has to come first.
    std::filesystem::create_directories(keys);
    std::filesystem::copy_file(mine.publicPem, keys + "/mine.pem");
    std::filesystem::copy_file(mine.publicPem, keys + "/mine.pem.txt");  // not a .pem: not read
    ASSERT_EQ(shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null | openssl pkey "
                    "-pubout -out " + shellQuoted(keys + "/rsa.pem"))
                  .status,
              0);
    m_config.writeText("halyard/trusted-keys/junk.pem", "no key here");

    EXPECT_EQ(job::trustedKeyFolders().back(), keys);
    std::string error;
    const auto found = job::trustedKeys({given.publicPem}, error);
    ASSERT_TRUE(found) << error;
    ASSERT_EQ(found->size(), 2u);  // the RSA key and the junk are skipped in a folder
    // Keys found in a folder come before the files given by name.
    EXPECT_EQ((*found)[0].path, keys + "/mine.pem");
    EXPECT_EQ((*found)[1].path, given.publicPem);
    EXPECT_NE((*found)[0].fingerprint, (*found)[1].fingerprint);

    // Given by name, a file that is no Ed25519 public key is an error.
    EXPECT_FALSE(job::trustedKeys({keys + "/rsa.pem"}, error));
    EXPECT_NE(error.find("rsa.pem: not an Ed25519 key (its type is RSA)"), std::string::npos) << error;
    EXPECT_FALSE(job::trustedKeys({mine.privatePem}, error));
    EXPECT_NE(error.find("not a PEM public key"), std::string::npos) << error;
    EXPECT_FALSE(job::trustedKeys({m_folder.path("none.pem")}, error));
    EXPECT_NE(error.find("none.pem: No such file"), std::string::npos) << error;

    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", m_config.root().c_str(), 1);
    // Without XDG_CONFIG_HOME the user's folder is looked for under .config in HOME. The system
    // folder stays first and the user's last.
    EXPECT_EQ(job::trustedKeyFolders(),
              (std::vector<std::string>{"/etc/halyard/trusted-keys", m_config.root() + "/.config/halyard/trusted-keys"}));
    ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace halyard::test
