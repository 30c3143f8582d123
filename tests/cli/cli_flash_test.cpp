// halyard-cli read, erase, write and verify end to end against halyard-sim
// with a preloaded flash image: what the flash holds afterwards (its dump
// after Reboot), the files, the exit statuses, and the refusals that come
// before any byte reaches the port.
#include "tests/cli/cli_process.h"
#include "tests/support/sim_log.h"
#include "tests/support/sim_process.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace halyard::test {
namespace {

// Every byte range the tests compare lies below this bound. The highest end is the first test's
// read, 0x800 + 96 KiB = 0x18800, so flashAt(image, ...) has real bytes to return for each of
// them.
constexpr std::size_t kImageBytes = 0x20000;

// googletest builds a new fixture object for each test, so each one gets its own directory, image,
// log and dump. The tests keep the simulator in a local variable, so it is destroyed before the
// directory that holds its files.
class CliFlash : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no simulator starts on
        // a missing directory or image.
        ASSERT_TRUE(dir.isValid());
        image = oldFlashContents(kImageBytes);
        ASSERT_TRUE(writeFile(path("image.bin"), image));
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    static QString q(const std::string& s) { return QString::fromStdString(s); }

    // A simulator holding image.bin, dumping to flash.bin and logging to sim.log.
    std::unique_ptr<SimProcess> startSim(std::vector<std::string> extra = {})
    {
        // All three files are named up front, because the tests look at them only after a command
        // has ended: the dump for the flash contents, the log for the traffic.
        auto sim = std::make_unique<SimProcess>();
        std::vector<std::string> args{"--quiet",       "--flash-image", path("image.bin").toStdString(),
                                      "--flash-dump",  path("flash.bin").toStdString(),
                                      "--log",         path("sim.log").toStdString()};
        // Fault and pacing switches are appended after the fixed arguments; the file paths are the
        // same in every test.
        args.insert(args.end(), extra.begin(), extra.end());
        // EXPECT_TRUE is needed here because ASSERT_TRUE works only in functions that return void.
        // After a failed start the test therefore goes on with the returned object.
        EXPECT_TRUE(sim->start(args));
        return sim;
    }

    CliResult run(QStringList args, const SimProcess& sim)
    {
        // The port goes last, after the positional arguments and options of the test, so these
        // runs also depend on the parser accepting --port in that place.
        args << "--port" << q(sim.port());
        return runCli(args);
    }

    // The command codes of the frames the simulator received, in order.
    std::vector<std::string> frameCodes()
    {
        // Each call reads the whole log again. With several commands against one simulator, the
        // codes of all of them would be in the result, not just those of the last.
        std::vector<std::string> codes;
        for (const QJsonObject& e : readSimLog(path("sim.log")))
            if (e.value("event").toString() == "frame")
                codes.push_back(e.value("code").toString().toStdString());
        return codes;
    }

    // A file that cannot be opened gives the same result as an empty one. The tests compare with
    // non-empty data, so both cases fail there; where absence itself matters they call
    // QFile::exists.
    Bytes fileBytes(const QString& name)
    {
        QFile f(path(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray data = f.readAll();
        return Bytes(data.begin(), data.end());
    }

    // QTemporaryDir deletes the directory and its contents on destruction, so the tests do not
    // clean up after themselves.
    QTemporaryDir dir;
    // The bytes the flash starts with. Tests that change the flash copy this and edit the copy, so
    // what they expect never comes from the tool under test.
    Bytes image;
};

TEST_F(CliFlash, ReadWritesTheImagesBytesAndEndsWithReboot)
{
    const auto sim = startSim();
    // The size is given with a suffix and reported in plain bytes: 96 * 1024 = 98304, ending at
    // 0x18800.
    const CliResult r = run({"read", "0x800", "96KiB", path("out.bin"), "--json"}, *sim);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fileBytes("out.bin"), flashAt(image, 0x800, 96 * 1024));
    // The summary for people is the last line of standard error, which leaves standard output to
    // the JSON events that --json asks for.
    EXPECT_EQ(r.errLines().back(), "Read 98304 bytes from 0x00000800 into " + path("out.bin").toStdString());
    const auto result = QJsonDocument::fromJson(QByteArray::fromStdString(r.outLines().back())).object();
    EXPECT_EQ(result.value("event").toString(), "result");
    EXPECT_EQ(result.value("exit").toInt(), 0);
    // A dump exists only if the simulator handled the reboot, so this checks its effect, while the
    // next line checks that the frame came last.
    ASSERT_FALSE(readFlashDump(path("flash.bin")).empty()) << "Reboot makes the simulator dump its flash";
    EXPECT_EQ(frameCodes().back(), "0x4A");
}

TEST_F(CliFlash, NoRebootLeavesTheBootloaderRunning)
{
    const auto sim = startSim();
    const CliResult r = run({"read", "0", "1k", path("out.bin"), "--no-reboot"}, *sim);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fileBytes("out.bin"), flashAt(image, 0, 1024));
    const auto codes = frameCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "0x4A"), 0);
    // The last frame is a read, so nothing was sent to the device after the data had arrived.
    EXPECT_EQ(codes.back(), "0x46");
}

TEST_F(CliFlash, DroppedReadStatusIsRetriedAfterSetAddress)
{
    // The fault hits the second 0x46 frame. A read goes in 256-byte pieces, so 1024 bytes need
    // four such frames, and the lost one makes five.
    const auto sim = startSim({"--fault", "drop@0x46#2"});
    const CliResult r = run({"read", "0x1000", "1024", path("out.bin")}, *sim);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fileBytes("out.bin"), flashAt(image, 0x1000, 1024));
    // ... 3B 46 46(lost) 3B 46 46 46 4A
    auto codes = frameCodes();
    const auto first = std::find(codes.begin(), codes.end(), "0x46");
    // The window below ends at first + 6, so six codes must exist from the first 0x46 on. If there
    // were none, first would equal end() and the difference of 0 would stop the test here.
    ASSERT_GE(codes.end() - first, 6);
    // The window starts one code early to take in the 0x3B before the first read. The second 0x3B
    // shows that the address is set again before the lost piece is repeated, and that the piece
    // already received is not read twice.
    EXPECT_EQ(std::vector<std::string>(first - 1, first + 6),
              (std::vector<std::string>{"0x3B", "0x46", "0x46", "0x3B", "0x46", "0x46", "0x46"}));
}

TEST_F(CliFlash, FailedReadLeavesNoFile)
{
    // The third read frame meets the fault. Two pieces of 256 bytes came through before it, which
    // is why the error names address 2 * 0x100 = 0x200.
    const auto sim = startSim({"--fault", "stop@0x46#3"});
    const CliResult r = run({"read", "0", "4k", path("out.bin")}, *sim);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_FALSE(QFile::exists(path("out.bin")));
    EXPECT_EQ(r.errLines().back(), "Reading 256 bytes at 0x00000200 failed");
    // The pattern also matches names that add a suffix to out.bin, so a partly written file under
    // such a name would fail the test.
    EXPECT_TRUE(QDir(dir.path()).entryList({"out.bin*"}, QDir::Files | QDir::Hidden).isEmpty())
        << "no temporary file is left behind either";
}

TEST_F(CliFlash, EraseLeavesErasedBytesOnlyInTheRegion)
{
    const auto sim = startSim();
    const CliResult r = run({"erase", "0x3000", "8k"}, *sim);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.errLines().back(), "Erased 2 sectors from 0x00003000");
    Bytes expected = image;
    // The end is exclusive: 0x3000 + 8 KiB = 0x5000, so the sectors at 0x3000 and 0x4000 become
    // 0xFF and the byte at 0x5000 keeps its old value.
    std::fill(expected.begin() + 0x3000, expected.begin() + 0x5000, 0xFF);
    const Bytes flash = readFlashDump(path("flash.bin"));
    // The dump may be larger than the image. Only the part the image covers has known contents, so
    // the comparison is cut to that length.
    ASSERT_GE(flash.size(), kImageBytes);
    EXPECT_EQ(flashAt(flash, 0, kImageBytes), expected);
}

TEST_F(CliFlash, UnalignedWriteChangesExactlyTheFilesBytes)
{
    // 300 bytes from 0x1234 end before 0x1360, inside the sector at 0x1000, so bytes on both sides
    // of the patch in that sector must survive.
    const Bytes patch = pagePattern(300, 0x33);
    const Bytes across = pagePattern(0x1100, 0x44);  // from 0x5F80 over the whole sector 0x6000 into 0x7000
    ASSERT_TRUE(writeFile(path("patch.bin"), patch));
    ASSERT_TRUE(writeFile(path("across.bin"), across));
    const auto sim = startSim();
    const CliResult r = run({"write", "0x1234", path("patch.bin"), "0x5F80", path("across.bin")}, *sim);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 300 + 0x1100 (4352) = 4652 bytes; only the files' own bytes are counted, not the rest of the
    // sectors they touch.
    EXPECT_EQ(r.errLines().back(), "Wrote 4652 bytes from 2 files, read back and compared");
    Bytes expected = image;
    std::copy(patch.begin(), patch.end(), expected.begin() + 0x1234);
    std::copy(across.begin(), across.end(), expected.begin() + 0x5F80);
    const Bytes flash = readFlashDump(path("flash.bin"));
    ASSERT_GE(flash.size(), kImageBytes);
    // Comparing the whole image, not just the two patches, catches neighbouring bytes lost from a
    // partly covered sector, such as 0x5000 to 0x5F7F.
    EXPECT_EQ(flashAt(flash, 0, kImageBytes), expected);
}

TEST_F(CliFlash, VerifyWithOneByteChangedExitsOneAndNamesIt)
{
    Bytes expected = flashAt(image, 0x2000, 0x800);
    const std::uint8_t was = expected[0x123];
    // XOR with a non-zero value is certain to change the byte, whatever the image holds there. The
    // original is kept in was because the message must show both.
    expected[0x123] = static_cast<std::uint8_t>(was ^ 0x5A);
    ASSERT_TRUE(writeFile(path("changed.bin"), expected));
    ASSERT_TRUE(writeFile(path("same.bin"), flashAt(image, 0x9000, 300)));
    const auto sim = startSim();

    const CliResult equal = run({"verify", "0x9000", path("same.bin")}, *sim);
    ASSERT_TRUE(equal.finished);
    EXPECT_EQ(equal.exitCode, 0) << equal.err;
    EXPECT_EQ(equal.errLines().back(), "The flash equals the files");

    // Here 8k is the address 0x2000, so the changed byte is reported at 0x2000 + 0x123 = 0x2123.
    // The equal file comes first and must not add a range.
    const CliResult r = run({"verify", "0x9000", path("same.bin"), "8k", path("changed.bin"), "--diff"}, *sim);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    char line[80];
    std::snprintf(line, sizeof line, "0x00002123 1 byte: expected %02x, found %02x", expected[0x123], was);
    const auto lines = r.errLines();
    // The check on the size comes first because the next line indexes two from the end.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "The flash differs from the files in 1 range:");
    EXPECT_EQ(lines.back(), line);
}

TEST_F(CliFlash, BadArgumentsAreRefusedBeforeAnyByteIsSent)
{
    ASSERT_TRUE(writeFile(path("a.bin"), Bytes(0x100, 1)));
    ASSERT_TRUE(writeFile(path("empty.bin"), Bytes{}));
    // The message must match a whole line. Those about overlapping, empty or missing files carry
    // no program name in front, the others do. The overlap case shares a single byte: 256 bytes
    // from 0x1000 end at 0x10FF, where the second file begins.
    const struct {
        QStringList args;
        std::string error;  // a line of standard error
    } cases[] = {
        {{"erase", "0x1100", "4k"},
         "halyard-cli: erase: address 0x00001100 is not a multiple of 4 KiB; the nearest aligned addresses are "
         "0x00001000 and 0x00002000 (every sector the range touches: erase 0x00001000 0x00002000)"},
        {{"erase", "0", "5000"},
         "halyard-cli: erase: size 0x00001388 (5000) is not a multiple of 4 KiB; the nearest aligned sizes are "
         "0x00001000 (4096) and 0x00002000 (8192) (every sector the range touches: erase 0x00000000 0x00002000)"},
        {{"read", "0", "4K", path("out.bin")},
         "halyard-cli: SIZE '4K' is not a number (decimal or 0x hexadecimal, optionally with k, KiB, M or MiB)"},
        {{"read", "0", "0", path("out.bin")}, "halyard-cli: read: SIZE 0 reads nothing"},
        {{"read", "0xFFFFF000", "8k", path("out.bin")},
         "halyard-cli: read: 0xfffff000 + 8192 bytes runs past the 32-bit address space"},
        {{"read", "0", "4k"}, "halyard-cli: read takes ADDR SIZE FILE"},
        {{"write", "0x1000"}, "halyard-cli: write takes ADDR FILE [ADDR FILE ...]"},
        {{"verify", "0x1000", path("a.bin"), "--no-verify"}, "halyard-cli: unknown option '--no-verify' for verify"},
        {{"write", "0x1000", path("a.bin"), "0x10FF", path("a.bin")},
         "write: " + path("a.bin").toStdString() + " (0x00001000-0x000010ff) and " + path("a.bin").toStdString() +
             " (0x000010ff-0x000011fe) overlap; refused, as the bytes written would depend on the order"},
        {{"write", "0x1000", path("empty.bin")}, path("empty.bin").toStdString() + " is empty"},
        {{"verify", "0x1000", path("missing.bin")},
         "cannot read " + path("missing.bin").toStdString() + ": No such file or directory"},
    };
    // One simulator serves all cases, so the log read after the loop covers every run.
    const auto sim = startSim();
    for (const auto& c : cases) {
        const CliResult r = run(c.args, *sim);
        ASSERT_TRUE(r.finished);
        // Status 2 means the command was refused, as opposed to 1 for a run that started and
        // failed or found a difference.
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString() << "\n" << r.err;
        const auto lines = r.errLines();
        // The line is searched for anywhere in standard error, so other lines may stand around it.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.error), lines.end())
            << c.args.join(' ').toStdString() << "\n" << r.err;
    }
    EXPECT_FALSE(QFile::exists(path("out.bin")));
    for (const QJsonObject& e : readSimLog(path("sim.log")))
        EXPECT_NE(e.value("event").toString(), "host-open") << "the port was never opened";
}

TEST_F(CliFlash, InterruptDuringAReadExits130WithNoFileAndNoReboot)
{
    // Paced at the line rate, 512 KiB take far longer than the test waits.
    const auto sim = startSim({"--wire-model"});
    // run() returns only when the command has ended, so this test drives the process itself to
    // interrupt it halfway.
    CliProcess cli;
    ASSERT_TRUE(cli.start({"read", "0", "512k", path("out.bin"), "--port", q(sim->port()), "--json"}));
    // Waiting for this line makes sure the interrupt arrives after the read has begun, not while
    // the program is still starting or connecting.
    ASSERT_TRUE(cli.waitForError("Reading 524288 bytes from 0x00000000...", 10000));
    cli.interrupt();
    const CliResult r = cli.finish(10000);
    ASSERT_TRUE(r.finished);
    // 130 is 128 + 2, the status shells give a command ended by SIGINT.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_FALSE(QFile::exists(path("out.bin")));
    // A cancelled run still has to finish its JSON output with a result object, so that a reader
    // of the stream learns how it ended.
    const auto result = QJsonDocument::fromJson(QByteArray::fromStdString(r.outLines().back())).object();
    EXPECT_EQ(result.value("outcome").toString(), "cancelled");
    const auto codes = frameCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "0x4A"), 0);
}

}  // namespace
}  // namespace halyard::test
