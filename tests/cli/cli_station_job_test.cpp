// A released job on the line, end to end: made, signed and verified with
// keys from openssl, run by `station --job` on two simulated fixtures with a
// lot and an operator, and each board's row holding the job's digest, its
// signer and SHA-256 values equal to those of the bytes in that chip's flash
// dump. A job that is altered, unsigned or signed by no trusted key, or an
// option the job fixes, is refused before any port is opened; a byte that
// the chip stores wrong fails its board with the area's cause.
#include "tests/cli/cli_process.h"
#include "tests/job/job_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_bytes.h"

#include "protocol/target_facts.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace halyard::test {
namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string str(const QJsonObject& o, const char* name)
{
    return o.value(name).toString().toStdString();
}

std::string sha256Of(const Bytes& bytes)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex().toStdString();
}

std::vector<QJsonObject> exportJsonl(const std::string& record)
{
    const CliResult r = runCli({"record", "export", "--record", q(record), "--format", "jsonl"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<QJsonObject> rows;
    for (const std::string& line : splitLines(r.out))
        if (!line.empty())
            rows.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return rows;
}

std::string readText(const std::string& path)
{
    QFile file(q(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string{};
}

constexpr std::uint32_t kDataAddress = 0x20000;

class CliStationJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The user's own trusted keys stay out: the config folder is the test's.
        ::setenv("XDG_CONFIG_HOME", m_config.root().c_str(), 1);
        m_app = pagePattern(600, 5);
        m_data = pagePattern(300, 9);
        m_appPath = m_dir.write("app.bin", m_app);
        m_dataPath = m_dir.write("data.bin", m_data);
        m_record = m_dir.path("line.sqlite");
        m_keys = makeKeyPair(m_dir, "release");
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // A draft job: the application, the data image with the board's
    // identity in it, and the read-back policy's options.
    std::string makeJob(const std::string& name, QStringList extra = {})
    {
        const std::string path = m_dir.path(name);
        QStringList args{"job",       "create",          q(path),          "--name",     "line-fw",
                         "--version", "2.1",             "--app",          q(m_appPath), "--data",
                         q(m_dataPath), "--data-address", "0x20000",        "--identity", "data:8:4",
                         "--identity-range", "1000-1999"};
        const CliResult r = runCli(args + extra);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path;
    }
    void sign(const std::string& job, const std::string& key)
    {
        const CliResult r = runCli({"job", "sign", q(job), "--key", q(key)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    std::string digestOf(const std::string& job)
    {
        return shell("jq -cjS .manifest " + shellQuoted(job) + " | sha256sum").out.substr(0, 64);
    }
    // The key's fingerprint as standard tools make it: SHA-256 of the raw
    // 32 bytes at the end of its DER form.
    std::string fingerprintOf(const std::string& publicPem)
    {
        return shell("openssl pkey -pubin -in " + shellQuoted(publicPem) + " -outform DER | tail -c 32 | sha256sum")
            .out.substr(0, 64);
    }

    TempFolder m_config;
    TempFolder m_dir;
    Bytes m_app, m_data;
    std::string m_appPath, m_dataPath, m_record;
    KeyPair m_keys;
};

TEST_F(CliStationJob, ASignedJobOnTwoFixturesRecordsItsDigestSignerAndTheSha256OfEachChipsBytes)
{
    const std::string job = makeJob("line.json");
    sign(job, m_keys.privatePem);
    const CliResult verified = runCli({"job", "verify", q(job), "--trust", q(m_keys.publicPem)});
    ASSERT_EQ(verified.exitCode, 0) << verified.out << verified.err;

    SimProcess a, b;
    const std::string dumpA = m_dir.path("a.bin"), dumpB = m_dir.path("b.bin");
    ASSERT_TRUE(a.start({"--quiet", "--flash-dump", dumpA}));
    ASSERT_TRUE(b.start({"--quiet", "--flash-dump", dumpB}));
    const CliResult r = runCli({"station", "--job", q(job), "--trust", q(m_keys.publicPem), "--port", q(a.port()),
                                "--port", q(b.port()), "--record", q(m_record), "--boards", "2", "--lot", "L-2027-01",
                                "--operator", "ana"});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::string digest = digestOf(job);
    const std::string signer = fingerprintOf(m_keys.publicPem);
    ASSERT_EQ(digest.size(), 64u);
    const auto rows = exportJsonl(m_record);
    ASSERT_EQ(rows.size(), 2u);
    std::set<std::string> identities;
    for (const QJsonObject& row : rows) {
        const std::string port = str(row, "port");
        SCOPED_TRACE(port);
        const Bytes flash = readFlashDump(q(port == a.port() ? dumpA : dumpB));
        ASSERT_FALSE(flash.empty());
        EXPECT_EQ(str(row, "result"), "passed");
        EXPECT_EQ(str(row, "job_name"), "line-fw");
        EXPECT_EQ(str(row, "job_version"), "2.1");
        EXPECT_EQ(str(row, "job_digest"), digest);
        EXPECT_TRUE(row.value("job_signed").toVariant().toBool());
        EXPECT_EQ(str(row, "job_signer"), signer);
        EXPECT_EQ(str(row, "lot"), "L-2027-01");
        EXPECT_EQ(str(row, "operator"), "ana");
        // The files the job holds, and what this chip holds of each.
        EXPECT_EQ(str(row, "app_sha256"), sha256Of(m_app));
        EXPECT_EQ(str(row, "data_sha256"), sha256Of(m_data));
        EXPECT_EQ(str(row, "app_written_sha256"), sha256Of(flashAt(flash, kDefaultAppAddress, m_app.size())));
        const Bytes dataOnChip = flashAt(flash, kDataAddress, m_data.size());
        EXPECT_EQ(str(row, "data_written_sha256"), sha256Of(dataOnChip));
        EXPECT_NE(dataOnChip, m_data) << "the board's identity is in its data";
        identities.insert(str(row, "identity"));
        // How each was proven on the chip.
        EXPECT_EQ(str(row, "app_proof"), "target-verify");
        EXPECT_EQ(str(row, "data_proof"), "read-back");
        EXPECT_TRUE(row.value("readback_ms").isDouble());
    }
    EXPECT_EQ(identities.size(), 2u);

    const CliResult found = runCli({"record", "find", "0x3e8", "--record", q(m_record)});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    EXPECT_NE(found.out.find(digest), std::string::npos) << found.out;
    EXPECT_NE(found.out.find(signer), std::string::npos) << found.out;
}

TEST_F(CliStationJob, AJobThatMayNotRunIsRefusedBeforeAnyPortIsOpened)
{
    const KeyPair other = makeKeyPair(m_dir, "other");
    const std::string unsignedJob = makeJob("draft.json");
    const std::string untrusted = makeJob("untrusted.json");
    sign(untrusted, other.privatePem);
    // One byte of the application changed after signing.
    const std::string altered = makeJob("altered.json");
    sign(altered, m_keys.privatePem);
    {
        QFile file(q(altered));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonObject images = o.value("images").toObject();
        QByteArray bytes = QByteArray::fromBase64(images.value("app").toString().toLatin1());
        bytes[10] = static_cast<char>(bytes[10] ^ 1);
        images.insert("app", QString::fromLatin1(bytes.toBase64()));
        o.insert("images", images);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(o).toJson());
    }
    const std::string good = makeJob("good.json");
    sign(good, m_keys.privatePem);

    SimProcess sim;
    const std::string log = m_dir.path("sim.jsonl");
    ASSERT_TRUE(sim.start({"--quiet", "--log", log}));
    struct Refusal {
        const char* name;
        QStringList args;
        const char* says;
    };
    const Refusal refusals[] = {
        {"altered", {"--job", q(altered)}, "does not match"},
        {"untrusted", {"--job", q(untrusted)}, "untrusted"},
        {"unsigned", {"--job", q(unsignedJob)}, "unsigned"},
        {"--app beside --job", {"--job", q(good), "--app", q(m_appPath)}, "--app cannot be given with --job"},
    };
    for (const char* command : {"station", "program"})
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(std::string(command) + " " + refusal.name);
            const CliResult r = runCli(QStringList{command, "--port", q(sim.port()), "--record", q(m_record),
                                                   "--trust", q(m_keys.publicPem)} +
                                       refusal.args);
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_NE(r.err.find(refusal.says), std::string::npos) << r.err;
        }
    // program gives a job's identities only with the record.
    const CliResult unrecorded = runCli({"program", "--job", q(good), "--trust", q(m_keys.publicPem), "--port",
                                         q(sim.port())});
    EXPECT_EQ(unrecorded.exitCode, 2);
    EXPECT_NE(unrecorded.err.find("run it with --record"), std::string::npos) << unrecorded.err;
    sim.stop();
    EXPECT_EQ(readText(log).find("\"event\":\"sync\""), std::string::npos) << "no byte reached the port";
    EXPECT_FALSE(std::filesystem::exists(m_record)) << "nor was the record opened";

    // An engineer runs the draft with --allow-unsigned; its board is
    // recorded as programmed from an unsigned job.
    SimProcess board;
    ASSERT_TRUE(board.start({"--quiet"}));
    const CliResult draft = runCli({"station", "--job", q(unsignedJob), "--allow-unsigned", "--port",
                                    q(board.port()), "--record", q(m_record), "--boards", "1"});
    ASSERT_EQ(draft.exitCode, 0) << draft.err;
    const auto rows = exportJsonl(m_record);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(str(rows[0], "job_digest"), digestOf(unsignedJob));
    EXPECT_FALSE(rows[0].value("job_signed").toVariant().toBool());
    EXPECT_TRUE(rows[0].value("job_signer").isNull());
}

// A byte the chip stores wrong: the data image's read-back finds it always,
// the application's with the job's policy `all` (and no target verify).
TEST_F(CliStationJob, AByteStoredWrongFailsTheBoardWithItsAreasCauseAndSpendsItsIdentity)
{
    struct Corruption {
        const char* name;
        QStringList jobOptions;
        const char* fault;  // the 600-byte application is ProgramData 1 to 3, the data 4 and 5
        const char* cause;
    };
    const Corruption cases[] = {
        {"data", {}, "flip=7@0x45#4", "data"},
        {"application", {"--readback", "all", "--no-verify"}, "flip=3@0x45#2", "verify"},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string job = makeJob(std::string(c.name) + ".json", c.jobOptions);
        sign(job, m_keys.privatePem);
        const std::string record = m_dir.path(std::string(c.name) + ".sqlite");
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--quiet", "--fault", c.fault}));
        const CliResult r = runCli({"station", "--job", q(job), "--trust", q(m_keys.publicPem), "--port",
                                    q(sim.port()), "--record", q(record), "--boards", "1"});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const auto rows = exportJsonl(record);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(str(rows[0], "result"), "failed");
        EXPECT_EQ(str(rows[0], "cause"), c.cause);
        EXPECT_NE(str(rows[0], "message").find("differ"), std::string::npos) << str(rows[0], "message");
        // The flash was written: the identity is spent, never given again.
        const CliResult found = runCli({"record", "find", q(str(rows[0], "identity")), "--record", q(record)});
        EXPECT_NE(found.out.find("spent"), std::string::npos) << found.out;
    }
}

}  // namespace
}  // namespace halyard::test
