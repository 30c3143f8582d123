// Awkward file paths and settings files through the whole dialog, with runs
// against halyard-sim: a path holding ";" programs the target but is kept out
// of the recent list (which stores every path followed by ";") while the
// other entries and the file's form survive; a non-ASCII path is stored and
// comes back intact at the next start, ready for the next run; a settings
// file full of garbage gives what can be read and is left as it was.
#include "tests/ui/dialog_fixture.h"

#include "tests/support/sim_process.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace halyard::test {
namespace {

constexpr int kAppFlashAddress = 0x1100;
constexpr int kAppLength = 600;
constexpr std::size_t kSettingsKeys = 21;
constexpr std::size_t kValueLimit = 2047;  // characters of a settings value read at start-up

class AwkwardPathsTest : public DialogTest {
public:
    void SetUp() override
    {
        DialogTest::SetUp();
        ASSERT_TRUE(sim.start({"--quiet", "--flash-dump", pathIn("flash.bin").toStdString()}));
    }

    // Start with the simulator's port; waits for the run's end and its boxes.
    std::vector<std::string> runToEnd()
    {
        type("comPortCombo", QString::fromStdString(sim.port()));
        BoxWatcher boxes;
        startButton()->click();
        EXPECT_TRUE(dialog().runActive()) << testing::PrintToString(boxes.texts());
        EXPECT_TRUE(waitRunGone());
        return boxes.texts();
    }

    // The key=value lines of the settings file; every line must be one, after
    // the section header, or the file is not well-formed.
    std::map<std::string, std::string> wellFormedSettings()
    {
        const QList<QByteArray> lines = readSettings().split('\n');
        EXPECT_GE(lines.size(), 2);
        EXPECT_EQ(lines.value(0).trimmed(), "[Setting]");
        std::map<std::string, std::string> keys;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            if (line.isEmpty() && i == lines.size() - 1)
                continue;  // after the last line break
            const qsizetype eq = line.indexOf('=');
            EXPECT_GT(eq, 0) << "not a key line: " << line.toStdString();
            if (eq > 0)
                keys[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
        }
        EXPECT_EQ(keys.size(), kSettingsKeys);
        return keys;
    }

    QByteArray flashAt(int address, qsizetype length)
    {
        const QString dump = pathIn("flash.bin");
        EXPECT_TRUE(waitFor([&] { return QFileInfo(dump).size() == kSimFlashBytes; }));
        QFile f(dump);
        return f.open(QIODevice::ReadOnly) ? f.readAll().mid(address, length) : QByteArray();
    }

    SimProcess sim;
};

TEST_F(AwkwardPathsTest, SemicolonPathProgramsButStaysOutOfTheRecentList)
{
    const QString older = writeFile(QStringLiteral("images/b old.bin"), pagePattern(64, 2));
    const QString nonAscii = writeFile(QStringLiteral("Prüfung 東京/a.bin"), pagePattern(64, 3));
    const QString config = writeFile(QStringLiteral("cfg.nvds"), pagePattern(64, 4));
    writeFile(QStringLiteral("KX40x Halyard.ini"),
              ("[Setting]\nAPPFILEPATH=" + older + ";" + nonAscii + ";\nNVDSFILEPATH=" + config + ";\n").toUtf8());
    CHalyardDlg& dlg = dialog();
    const std::vector<std::string> restored = dlg.recentAppPaths();
    ASSERT_EQ(restored.size(), 2u);
    std::string storedBefore;
    for (const std::string& p : restored)
        storedBefore += p + ";";

    // Picked through Open file, so it is also the last picked path.
    const QByteArray app = pagePattern(kAppLength, 5);
    nextFile = writeFile(QStringLiteral("a;b/app;1 ü.bin"), app);
    dlg.OnOpenAppFile();
    ASSERT_EQ(combo("appFileCombo")->currentText(), nextFile);
    EXPECT_EQ(runToEnd(), std::vector<std::string>{"Operation Successful!\n"});
    EXPECT_EQ(flashAt(kAppFlashAddress, kAppLength), app);

    // The list as it was: the ";" path is neither stored nor offered.
    const auto keys = wellFormedSettings();
    EXPECT_EQ(keys.at("APPFILEPATH"), storedBefore);
    EXPECT_EQ(keys.at("NVDSFILEPATH"), config.toStdString() + ";");
    EXPECT_EQ(keys.at("PRE_BINPATH"), nextFile.toStdString()) << "one path, not a list: kept whole";
    EXPECT_EQ(dlg.recentAppPaths(), restored);
    for (int i = 0; i < combo("appFileCombo")->count(); ++i)
        EXPECT_FALSE(combo("appFileCombo")->itemText(i).contains(';')) << i;

    // And the next start finds the old entries, the first stored one current.
    closeDialog();
    EXPECT_EQ(dialog().recentAppPaths(), restored);
    EXPECT_EQ(combo("appFileCombo")->currentText().toStdString(), storedBefore.substr(0, storedBefore.find(';')));
    EXPECT_GE(combo("appFileCombo")->findText(nonAscii), 0);
    EXPECT_GE(combo("appFileCombo")->findText(older), 0);
}

TEST_F(AwkwardPathsTest, NonAsciiPathsAreStoredAndRestoredIntactForTheNextRun)
{
    const QByteArray app = pagePattern(kAppLength, 6);
    const QByteArray nvds = pagePattern(256, 7);
    const QString appPath = writeFile(QStringLiteral("Prüfung 東京/app image.bin"), app);
    const QString nvdsPath = writeFile(QStringLiteral("Prüfung 東京/конфиг ß.nvds"), nvds);
    dialog();
    type("appFileCombo", appPath);
    type("nvdsFileCombo", nvdsPath);
    setChecked("downloadNvdsCheck", true);
    EXPECT_EQ(runToEnd(), std::vector<std::string>{"Operation Successful!\n"});
    EXPECT_EQ(flashAt(0x0, nvds.size()), nvds);
    EXPECT_EQ(flashAt(kAppFlashAddress, kAppLength), app);

    // Stored as the bytes of the path (UTF-8), each followed by ";".
    const QByteArray file = readSettings();
    EXPECT_TRUE(file.contains("\nAPPFILEPATH=" + appPath.toUtf8() + ";\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("\nNVDSFILEPATH=" + nvdsPath.toUtf8() + ";\n")) << file.toStdString();
    wellFormedSettings();

    closeDialog();
    EXPECT_EQ(combo("appFileCombo")->currentText(), appPath);
    EXPECT_EQ(combo("nvdsFileCombo")->currentText(), nvdsPath);
    EXPECT_GE(combo("appFileCombo")->findText(appPath), 0) << "the file exists: offered in the list";
    EXPECT_EQ(dialog().recentAppPaths(), std::vector<std::string>{appPath.toStdString()});
    EXPECT_EQ(dialog().recentNvdsPaths(), std::vector<std::string>{nvdsPath.toStdString()});

    // The restored paths name the files: the next run writes them again.
    QFile::remove(pathIn("flash.bin"));
    EXPECT_EQ(runToEnd(), std::vector<std::string>{"Operation Successful!\n"});
    EXPECT_EQ(dialog().recentAppPaths(), std::vector<std::string>{appPath.toStdString()});
}

// Binary garbage, NUL bytes, keys before any section, a duplicated key and an
// over-long value: the first [Setting] section's first keys count, values are
// cut to their limit, nothing else is applied, and start-up writes nothing.
TEST_F(AwkwardPathsTest, GarbageSettingsFileGivesWhatCanBeReadAndIsLeftAlone)
{
    using namespace std::string_literals;
    const std::string garbage = "\x00\xFF\xFE\x01garbage\x80\x81\r\n"s +
                                "OSC=32\n" +  // before any section: not a setting
                                "[Setting]\n" +
                                "\x00\x00\x7F=\xFF\n"s +
                                "OTA=true\n" +
                                "OTA=False\n" +  // duplicated: the first counts
                                "BOOT_DUR_VAL=" + std::string(5000, '7') + "\n" +
                                "DEVICE\n" +
                                "\x1A\x1A\x1A\n" +
                                "APPFILEPATH=\xC3\x28;\n";  // not UTF-8
    const QByteArray before(garbage.data(), static_cast<qsizetype>(garbage.size()));
    writeFile(QStringLiteral("KX40x Halyard.ini"), before);

    CHalyardDlg& dlg = dialog();
    EXPECT_EQ(combo("crystalCombo")->currentText(), "16");
    EXPECT_EQ(combo("deviceCombo")->currentText(), "KX40X");
    EXPECT_TRUE(check("otaCheck")->isChecked());
    EXPECT_TRUE(check("downloadAppCheck")->isChecked()) << "its default";
    EXPECT_EQ(dlg.bootDurationText(), std::string(kValueLimit, '7'));
    EXPECT_EQ(dlg.recentAppPaths(), std::vector<std::string>{"\xC3\x28"}) << "kept as the bytes it was";
    closeDialog();
    EXPECT_EQ(readSettings(), before);
}

}  // namespace
}  // namespace halyard::test
