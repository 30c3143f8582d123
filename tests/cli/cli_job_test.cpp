// halyard-cli job: a job made, signed and checked end to end with keys from
// openssl, and what each action says and exits with for an altered,
// unsigned, untrusted or malformed job and for a bad draft.
#include "tests/cli/cli_process.h"
#include "tests/job/job_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace halyard::test {
namespace {

// A plain substring search, for output whose remaining text the test leaves open; where the whole
// output matters, the tests compare it with EXPECT_EQ instead.
bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Keeps the user's trusted keys out: the config folder is the test's own.
class CliJob : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so both folders and the files in them are fresh
    // every time. The variable has to be set before the first runCli, or a verdict could depend on
    // the keys of whoever runs the tests.
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", m_config.root().c_str(), 1);
        m_app = m_folder.write("app.bin", pagePattern(1024, 3));
        m_data = m_folder.write("data.bin", pagePattern(256, 9));
        // Only a path: no file exists there until a command writes it, and
        // CreateRefusesABadDraftWithTheLoadersText relies on that.
        m_job = m_folder.path("line.job");
    }
    // Unset, not put back to an earlier value: later tests in the same process start without the
    // variable.
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // Appends extra to a complete command line, so a test names only what it adds or changes. The
    // identity takes 6 bytes at offset 0x20 of the data image, 0x20 to 0x25, well inside its 256
    // bytes; the range holds 255 identities.
    CliResult create(QStringList extra = {})
    {
        QStringList args{"job", "create", q(m_job), "--name", "sensor", "--version", "2.1", "--app", q(m_app),
                         "--data", q(m_data), "--data-address", "0x20000", "--identity", "mac=data:0x20:6",
                         "--identity-range", "0xC0FFEE000001-0xC0FFEE0000FF"};
        return runCli(args + extra);
    }
    // Reads the file afresh on each call, so it gives the digest of whatever m_job holds at that
    // moment. With -j jq prints neither quotes nor a newline, and the result can be joined
    // straight into an expected line.
    std::string digest() { return shell("jq -j .digest " + shellQuoted(m_job)).out; }

    TempFolder m_config;
    TempFolder m_folder;
    std::string m_app, m_data, m_job;
};

// The order of the steps matters: verify must run before signing to see "unsigned", and without
// --trust before the key is copied into the config folder to see "untrusted".
TEST_F(CliJob, CreateSignVerifyAndShow)
{
    const KeyPair release = makeKeyPair(m_folder, "release");
    const CliResult made = create();
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(holds(made.out, "job sensor version 2.1, digest " + digest() + ", unsigned")) << made.out;

    // Trusting the right key does not help a job without a signature: the verdict is a refusal
    // with exit code 1 on standard output, not a usage error with code 2.
    const CliResult unsignedJob = runCli({"job", "verify", q(m_job), "--trust", q(release.publicPem)});
    EXPECT_EQ(unsignedJob.exitCode, 1);
    EXPECT_EQ(unsignedJob.out, m_job + ": unsigned: the job carries no signature\n");

    const CliResult signedJob = runCli({"job", "sign", q(m_job), "--key", q(release.privatePem)});
    ASSERT_EQ(signedJob.exitCode, 0) << signedJob.err;
    const std::string fingerprint = shell("jq -j '.signatures[0].fingerprint' " + shellQuoted(m_job)).out;
    EXPECT_EQ(signedJob.out, m_job + ": signed by " + fingerprint + " (digest " + digest() + ")\n");

    // The same signed file as below, but no --trust and a config folder still without keys: a
    // signature alone is not enough for exit code 0.
    const CliResult untrusted = runCli({"job", "verify", q(m_job)});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_TRUE(holds(untrusted.out, "untrusted: signed by no trusted key")) << untrusted.out;
    const CliResult trusted = runCli({"job", "verify", q(m_job), "--trust", q(release.publicPem)});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.out << trusted.err;
    EXPECT_EQ(trusted.out, m_job + ": trusted: signed by " + fingerprint + "\n");
    // The user's trusted-key folder trusts it as well.
    std::filesystem::create_directories(m_config.path("halyard/trusted-keys"));
    std::filesystem::copy_file(release.publicPem, m_config.path("halyard/trusted-keys/release.pem"));
    EXPECT_EQ(runCli({"job", "verify", q(m_job)}).exitCode, 0);

    const CliResult shown = runCli({"job", "show", q(m_job)});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // "trusted here" and the last verdict hold only because release.pem now lies in the config
    // folder, as show gets no --trust. sha256sum prints 64 hexadecimal digits and then the file
    // name, which substr cuts off.
    for (const std::string& part :
         {std::string("job          sensor\n"), std::string("version      2.1\n"), "digest       " + digest() + "\n",
          std::string("data address 0x20000\n"), std::string("verify       yes\n"),
          "image        app   app.bin, 1024 bytes, sha256 " + shell("sha256sum " + shellQuoted(m_app)).out.substr(0, 64),
          "image        data  data.bin, 256 bytes, sha256 " + shell("sha256sum " + shellQuoted(m_data)).out.substr(0, 64),
          std::string("identity     --identity mac=data:0x20:6 --identity-range 0xC0FFEE000001-0xC0FFEE0000FF\n"),
          std::string("readback     written\n"), "signature    ed25519 " + fingerprint + " trusted here\n",
          "verdict      trusted: signed by " + fingerprint + "\n"})
        EXPECT_TRUE(holds(shown.out, part)) << part << "\n" << shown.out;
}

// An alteration is reported ahead of the signature: the altered jobs still carry the one made by
// the trusted key, yet verify, sign and show must all give the "altered" verdict.
TEST_F(CliJob, AnAlteredJobIsRefusedAndNotSigned)
{
    const KeyPair release = makeKeyPair(m_folder, "release");
    // Created with "all" so that the policy case, which sets readback to "written", really changes
    // the manifest; "written" is what a job gets without the option.
    ASSERT_EQ(create({"--readback", "all"}).exitCode, 0);
    ASSERT_EQ(runCli({"job", "sign", q(m_job), "--key", q(release.privatePem)}).exitCode, 0);
    const std::string good = m_folder.path("good.job");
    // Each case starts from this copy, so alterations do not add up. It must be a second file,
    // because the shell empties the target of a redirection before jq could read it.
    std::filesystem::copy_file(m_job, good);

    Bytes changed = pagePattern(1024, 3);
    // Flips one bit and keeps the length at 1024 bytes, so only a check of the content can notice
    // it.
    changed[100] ^= 0x01;
    const std::string changedApp = m_folder.write("changed.bin", changed);
    const struct {
        const char* what;
        std::string filter;
        const char* verdict;
    } cases[] = {
        {"an image byte", ".images.app=$b", "altered: its app image (app.bin) does not match"},
        {"a manifest field", ".manifest.settings.lock=true", "altered: its manifest does not match its digest"},
        {"the policy", ".manifest.readback=\"written\"", "altered: its manifest does not match its digest"},
    };
    // The images lie in the job as base64 text; -w0 keeps it on one line. Every case passes it to
    // jq as $b, though only the image case uses it.
    const std::string base64 = shell("base64 -w0 " + shellQuoted(changedApp)).out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(shell("jq --arg b " + shellQuoted(base64) + " " + shellQuoted(c.filter) + " " + shellQuoted(good) +
                        " > " + shellQuoted(m_job))
                      .status,
                  0);
        const CliResult verify = runCli({"job", "verify", q(m_job), "--trust", q(release.publicPem)});
        EXPECT_EQ(verify.exitCode, 1);
        EXPECT_TRUE(holds(verify.out, c.verdict)) << verify.out;
        // Taken after the alteration and compared after the refused signing: a refusal must leave
        // the file as it was, with no signature added or replaced.
        const std::string before = shell("cat " + shellQuoted(m_job)).out;
        const CliResult sign = runCli({"job", "sign", q(m_job), "--key", q(release.privatePem)});
        EXPECT_EQ(sign.exitCode, 1);
        EXPECT_TRUE(holds(sign.err, c.verdict) && holds(sign.err, "; not signed")) << sign.err;
        EXPECT_EQ(shell("cat " + shellQuoted(m_job)).out, before);
        // show describes a job rather than judging it, so it exits with 0 even here and puts the
        // verdict in its own line.
        const CliResult shown = runCli({"job", "show", q(m_job)});
        EXPECT_EQ(shown.exitCode, 0);
        EXPECT_TRUE(holds(shown.out, std::string("verdict      ") + c.verdict)) << shown.out;
    }
}

// Input that cannot be read as a job or a key gives exit code 2, an error on standard error and
// nothing on standard output, unlike a readable job with a bad verdict, which gives 1.
TEST_F(CliJob, WhatIsNoJobOrNoKeyIsAUsageError)
{
    ASSERT_EQ(create().exitCode, 0);
    const std::string later = m_folder.path("later.job");
    ASSERT_EQ(shell("jq '.format_version=3' " + shellQuoted(m_job) + " > " + shellQuoted(later)).status, 0);
    const std::string garbage = m_folder.writeText("garbage.job", "not a job");
    const std::string notAKey = m_folder.writeText("key.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n");
    // In the signing case with garbage both files are bad, and the expected text is about the job,
    // so the job is judged before the key.
    const struct {
        QStringList args;
        std::string error;
    } cases[] = {
        {{"job", "verify", q(later)}, "a job of format version 3, made by a later halyard"},
        {{"job", "show", q(later)}, "a job of format version 3"},
        {{"job", "verify", q(garbage)}, garbage + ": not a job file: not JSON"},
        {{"job", "sign", q(garbage), "--key", q(notAKey)}, "not a job file"},
        {{"job", "show", q(m_folder.path("none.job"))}, "none.job: No such file or directory"},
        {{"job", "verify", q(m_job), "--trust", q(notAKey)}, notAKey + ": not a PEM public key"},
        {{"job", "sign", q(m_job), "--key", q(notAKey)}, "job sign: " + notAKey + ": not a PEM private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliResult r = runCli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(holds(r.err, c.error)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// 1023 bytes is 4 * 255 + 3, so the odd image fails the rule of four. The range case adds a second
// --identity-range to the one from create(), so only the option's name is expected in the error.
TEST_F(CliJob, CreateRefusesABadDraftWithTheLoadersText)
{
    const std::string odd = m_folder.write("odd.bin", pagePattern(1023, 1));
    const struct {
        QStringList args;
        std::string error;
    } cases[] = {
        {{"--app", q(odd)}, "job create: Application file length is not 4 integer times, Please check it!"},
        {{"--nvds", q(m_folder.path("none.nvds"))}, "job create: Open configuration file failed !"},
        {{"--ota", "--ota-loader", q(m_folder.path("OTA.bin"))}, "job create: the OTA loader " + m_folder.path("OTA.bin")},
        {{"--identity-range", "5-1"}, "--identity-range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliResult r = create(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(holds(r.err, c.error)) << r.err;
        // All cases share this path, so a file left by one refused draft would also show up in the
        // cases after it.
        EXPECT_FALSE(std::filesystem::exists(m_job));
    }
    // Does not go through create(), which would add an app and a data image; name and version are
    // given so that the lack of images is what remains to be refused.
    const CliResult nothing = runCli({"job", "create", q(m_job), "--name", "n", "--version", "1"});
    EXPECT_EQ(nothing.exitCode, 2);
    EXPECT_TRUE(holds(nothing.err, "job create: nothing to program")) << nothing.err;
}

TEST_F(CliJob, WithOtaTheLoaderIsInTheJob)
{
    const std::string loader = m_folder.write("loader.bin", pagePattern(512, 5));
    const CliResult made =
        runCli({"job", "create", q(m_job), "--name", "ota", "--version", "1", "--app", q(m_app), "--ota",
                "--ota-loader", q(loader), "--fast-boot", "--crystal", "32", "--baud", "921600"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const CliResult shown = runCli({"job", "show", q(m_job)});
    // No flash clock was given: the 16000000 Hz follows from the 32 MHz crystal. The loader is
    // listed as an image of its own, with the name and size of the file given.
    for (const std::string& part : {std::string("image        ota   loader.bin, 512 bytes"),
                                    std::string("crystal      32 MHz\n"), std::string("baud         921600\n"),
                                    std::string("flash clock  16000000 Hz\n"), std::string("ota          yes\n"),
                                    std::string("fast boot    yes\n"), std::string("signature    none\n"),
                                    std::string("verdict      unsigned")})
        EXPECT_TRUE(holds(shown.out, part)) << part << "\n" << shown.out;
}

}  // namespace
}  // namespace halyard::test
