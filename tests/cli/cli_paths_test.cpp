// halyard-cli program with awkward paths, end to end against halyard-sim:
// image files and a port whose names hold blanks, non-ASCII characters and
// ";" are used as given; image paths that name no regular file, and ports
// that are no serial port, end before the run with their one message and
// never block.
#include "tests/cli/cli_process.h"
#include "tests/support/sim_process.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace halyard::test {
namespace {

// A check that fails before the run is quick; only a blocked open gets near this.
constexpr int kRefusalTimeoutMs = 20000;

class CliPaths : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A file in a folder of the test folder, both made as needed (UTF-8 names).
    QString file(const QString& relative, const Bytes& bytes)
    {
        const QString path = dir.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        EXPECT_TRUE(writeFile(path, bytes)) << path.toStdString();
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(CliPaths, ImagesAndPortWithBlanksNonAsciiAndSemicolonsAreUsedAsGiven)
{
    const Bytes app = pagePattern(600, 0x21);
    const Bytes nvds = pagePattern(256, 0x5A);
    const Bytes data = pagePattern(4100, 0x77);
    const QString appPath = file(QStringLiteral("Prüfung 東京/app image.bin"), app);
    const QString nvdsPath = file(QStringLiteral("Prüfung 東京/a;b/config; ü.nvds"), nvds);
    const QString dataPath = file(QStringLiteral(" lead and trail /data ;.bin "), data);
    const QString dump = dir.filePath(QStringLiteral("flash.bin"));
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet", "--flash-dump", dump.toStdString()}));
    // The port by another name of the same kind.
    const QString port = dir.filePath(QStringLiteral("Prüfung 東京/tty ;ü"));
    ASSERT_EQ(::symlink(sim.port().c_str(), QFile::encodeName(port).constData()), 0);

    const CliResult r = runCli({"program", "--port", port, "--app", appPath, "--nvds", nvdsPath, "--data", dataPath,
                                "--data-address", "0x20000"});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.errLines().empty());
    EXPECT_EQ(r.errLines().back(), "Operation Successful!");

    const Bytes flash = readFlashDump(dump);
    ASSERT_FALSE(flash.empty());
    EXPECT_EQ(flashAt(flash, 0x0, nvds.size()), nvds);
    EXPECT_EQ(flashAt(flash, 0x1100, app.size()), app);
    EXPECT_EQ(flashAt(flash, 0x20000, data.size()), data);
}

struct RefusedPathCase {
    const char* name;
    const char* option;  // --app, --nvds, --data or --port
    const char* target;  // "folder", "fifo", "dev-zero", "regular", "dangling"
    const char* firstLine;
};

// Paths that name no regular image file, or no serial port: exit status 2,
// the one message (for a port, followed by the system's reason), nothing on
// standard output, and no wait for a writer that never comes.
TEST_F(CliPaths, PathsThatAreNoImageOrNoPortEndBeforeTheRun)
{
    const QString app = file(QStringLiteral("app.bin"), pagePattern(64, 1));
    const QString folder = dir.filePath(QStringLiteral("a folder.bin"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = dir.filePath(QStringLiteral("pipe ü.bin"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = dir.filePath(QStringLiteral("gone.nvds"));
    ASSERT_EQ(::symlink("/nonexistent/gone.nvds", QFile::encodeName(dangling).constData()), 0);
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet"}));

    const RefusedPathCase cases[] = {
        {"application is a folder", "--app", "folder", "Open application file failed !"},
        {"application is a FIFO", "--app", "fifo", "Open application file failed !"},
        {"application is /dev/zero", "--app", "dev-zero", "Open application file failed !"},
        {"NVDS is a FIFO", "--nvds", "fifo", "Open configuration file failed !"},
        {"NVDS is a dangling link", "--nvds", "dangling", "Open configuration file failed !"},
        {"data is a folder", "--data", "folder", "Open data file failed !"},
        {"data is a FIFO", "--data", "fifo", "Open data file failed !"},
        {"port is a regular file", "--port", "regular", "Open COM Port Failed!"},
        {"port is a folder", "--port", "folder", "Open COM Port Failed!"},
        {"port is a FIFO", "--port", "fifo", "Open COM Port Failed!"},
        {"port is /dev/zero", "--port", "dev-zero", "Open COM Port Failed!"},
    };
    for (const RefusedPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = c.target;
        const QString path = target == "folder"     ? folder
                             : target == "fifo"     ? fifo
                             : target == "dev-zero" ? QStringLiteral("/dev/zero")
                             : target == "regular"  ? app
                                                    : dangling;
        const std::string option = c.option;
        QStringList args{"program", "--port", option == "--port" ? path : QString::fromStdString(sim.port())};
        args << "--app" << (option == "--app" ? path : app);
        if (option == "--nvds")
            args << "--nvds" << path;
        if (option == "--data")
            args << "--data" << path << "--data-address" << "0x20000";

        const CliResult r = runCli(args, kRefusalTimeoutMs);
        ASSERT_TRUE(r.finished) << "halyard-cli blocked";
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
        const auto lines = r.errLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.firstLine);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        if (option == "--port") {
            EXPECT_FALSE(lines[1].empty()) << "the system's reason follows";
        } else {
            const std::string prefix = path.toStdString() + ": ";
            EXPECT_TRUE(lines[1].starts_with(prefix) && lines[1].size() > prefix.size())
                << "the file and the system's reason follow: " << lines[1];
        }
    }
}

}  // namespace
}  // namespace halyard::test
