// Whole runs driven through the dialog against halyard-sim on a
// pseudo-terminal: a successful run (its status texts in order, the result
// box, the counters, the simulator's flash and the saved settings file, read
// back by the next start), and a failed run that leaves the settings file
// as it was.
#include "tests/ui/dialog_fixture.h"

#include "tests/support/sim_process.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>

namespace halyard::test {
namespace {

// Each test starts the simulator, types its port into the dialog, presses Start and waits for the
// run to go. The fixture's statuses vector collects what the status line showed meanwhile. The
// order matters: a settings file written by a test must exist before the first dialog() call, and
// recordStatus() and the BoxWatcher must be in place before the click. Afterwards the tests
// compare the recorded texts, the counters and the settings file as a whole, so that an extra
// entry fails as surely as a missing one.
constexpr int kAppFlashAddress = 0x1100;
// With 256-byte pages, 3 * 256 = 768 and 1000 - 768 = 232, which gives the three page texts and
// the "remained 232 bytes" text expected below.
constexpr int kAppLength = 1000;  // three pages and 232 bytes

class EndToEndTest : public DialogTest {
public:
    // Records the status line's texts, each change once.
    void recordStatus()
    {
        // The lambda writes to this fixture's vector through this, so the line edit must not
        // change its text after the fixture is gone.
        QObject::connect(control<QLineEdit>("statusLine"), &QLineEdit::textChanged, [this](const QString& text) {
            // Only a repeat of the last entry is dropped; a text that returns after another one is
            // recorded again.
            if (statuses.empty() || statuses.back() != text.toStdString())
                statuses.push_back(text.toStdString());
        });
    }

    // Parses the settings file without the program's own reader. A key that occurs twice keeps its
    // last value in the map but appears twice in order, so the comparison of the order would show
    // it.
    std::map<std::string, std::string> settingsKeys(std::vector<std::string>* order = nullptr) const
    {
        std::map<std::string, std::string> keys;
        for (const QByteArray& line : readSettings().split('\n')) {
            // The first '=' splits the line, so a value may itself contain one. Lines without any,
            // such as "[Setting]" and the empty piece after the last newline, are skipped.
            const int eq = line.indexOf('=');
            if (eq < 0)
                continue;
            const std::string key = line.left(eq).toStdString();
            keys[key] = line.mid(eq + 1).toStdString();
            if (order)
                order->push_back(key);
        }
        return keys;
    }

    std::vector<std::string> statuses;
};

TEST_F(EndToEndTest, SuccessfulRunProgramsTheTargetAndSavesTheSettings)
{
    const QString dump = pathIn("flash.bin");
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet", "--flash-dump", dump.toStdString()}));
    const QByteArray app = pagePattern(kAppLength, 5);
    const QString appPath = writeFile("images/app.bin", app);

    dialog();
    recordStatus();
    type("comPortCombo", QString::fromStdString(sim.port()));
    type("appFileCombo", appPath);
    // Created before the click, so that it is already watching when the run ends with its box.
    BoxWatcher boxes;
    startButton()->click();
    ASSERT_TRUE(dialog().runActive());
    ASSERT_TRUE(waitRunGone());

    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Operation Successful!\n"});
    ASSERT_FALSE(statuses.empty());
    const std::string finished = "This operation has finished successfully, Total elapsed time is ";
    // rfind with position 0 can match only at the start, so this is a prefix test; the elapsed
    // time after it differs from run to run.
    EXPECT_EQ(statuses.back().rfind(finished, 0), 0u) << statuses.back();
    const std::vector<std::string> expected{
        "Waiting for connection. Please reset the target to establish a connection!",
        "Current is erasing...",
        "Current is writing flash commands...",
        "Current is programming 1 page...",
        "Current is programming 2 page...",
        "Current is programming 3 page...",
        "Current is programming remained 232 bytes...",
        "Current is verifying...",
    };
    // Eight fixed texts and the finishing one make nine. The size is asserted first, because the
    // next line drops the last entry and compares the rest.
    ASSERT_EQ(statuses.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.end() - 1), expected);

    CHalyardDlg& dlg = dialog();
    EXPECT_EQ(dlg.counters().passCount, 1u);
    EXPECT_EQ(dlg.counters().failedPassCount, 0u);
    EXPECT_EQ(dlg.field(Field::PassCount), "1");
    EXPECT_EQ(dlg.field(Field::FailedCount), "0");
    EXPECT_FALSE(dlg.field(Field::ChipId).empty());
    EXPECT_EQ(control<QProgressBar>("progressBar")->value(), 0) << "emptied once the run has ended";
    EXPECT_EQ(startButton()->text(), "Start");
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_TRUE(combo("crystalCombo")->isEnabled());

    // The target's flash holds the application at its address.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(dump).size() == kSimFlashBytes; }));
    // The wait above goes by the full flash size, so the dump is not read while only part of it
    // has been written.
    QFile flash(dump);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    // Offsets in the dump are flash addresses, so the 1000 bytes from 0x1100 (4352) are the
    // application.
    EXPECT_EQ(flash.readAll().mid(kAppFlashAddress, kAppLength), app);

    // The settings file: 21 keys, in the save order, with this run's choices.
    std::vector<std::string> order;
    const auto keys = settingsKeys(&order);
    const std::vector<std::string> saveOrder{
        "DEVICE",      "OSC",         "INTERFACE",    "COMPORT",     "BAUDRATE", "APPLOCATION",
        "FLASHCLK",    "APPFILEPATH", "NVDSFILEPATH", "SECTORERASE", "DOWNLOADAPP", "DOWNLOADNVDS",
        "PROTECT",     "VERIFY",      "PRE_BINPATH",  "PRE_NVDSPATH", "OTA",    "FAST_BOOT",
        "DOWNLOAD_DATA_FILE", "DATA_ADDR_VAL", "BOOT_DUR_VAL"};
    EXPECT_EQ(order, saveOrder);
    EXPECT_TRUE(readSettings().startsWith("[Setting]"));
    // In the file the application path carries a closing ";", while recentAppPaths() gives the
    // same path without it.
    const std::map<std::string, std::string> expectedValues{
        {"DEVICE", "KX40X"},         {"OSC", "16"},           {"INTERFACE", "UART"},
        {"COMPORT", sim.port()},     {"BAUDRATE", "115200"},  {"APPLOCATION", "FLASH"},
        {"FLASHCLK", "8000000"},     {"APPFILEPATH", appPath.toStdString() + ";"},
        {"NVDSFILEPATH", ""},        {"SECTORERASE", "True"}, {"DOWNLOADAPP", "True"},
        {"DOWNLOADNVDS", "False"},   {"PROTECT", "False"},    {"VERIFY", "True"},
        {"PRE_BINPATH", ""},         {"PRE_NVDSPATH", ""},    {"OTA", "False"},
        {"FAST_BOOT", "False"},      {"DOWNLOAD_DATA_FILE", "False"},
        {"DATA_ADDR_VAL", "0x10000"}, {"BOOT_DUR_VAL", ""},
    };
    EXPECT_EQ(keys, expectedValues);
    EXPECT_EQ(dlg.recentAppPaths(), std::vector<std::string>{appPath.toStdString()});
    EXPECT_EQ(combo("appFileCombo")->findText(appPath), 0) << "the new path joins the drop-down list";

    // The next start finds the choices again.
    closeDialog();
    EXPECT_EQ(combo("appFileCombo")->currentText(), appPath);
    EXPECT_EQ(dialog().recentAppPaths(), std::vector<std::string>{appPath.toStdString()});
    EXPECT_TRUE(check("verifyCheck")->isChecked());
}

TEST_F(EndToEndTest, FailedRunCountsTheFailureAndLeavesTheSettingsFileAlone)
{
    // Only two keys, far fewer than the 21 a save writes, so any save would change the file even
    // if the values agreed.
    const QByteArray before = "[Setting]\nOSC=16\nBOOT_DUR_VAL=777\n";
    writeFile("KX40x Halyard.ini", before);
    SimProcess sim;
    // The target stops answering at the first Verify (code 0x47).
    ASSERT_TRUE(sim.start({"--quiet", "--fault", "stop@0x47#1"}));

    dialog();
    // 777 shows that the dialog did read this file, which makes the unchanged bytes at the end
    // meaningful.
    EXPECT_EQ(dialog().bootDurationText(), "777");
    recordStatus();
    type("comPortCombo", QString::fromStdString(sim.port()));
    type("appFileCombo", writeFile("app.bin", pagePattern(kAppLength)));
    BoxWatcher boxes;
    startButton()->click();
    ASSERT_TRUE(waitRunGone());

    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Operation Failed!\n"});
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].detail, "no status 3 for Verify after 3 attempts") << "what failed, beside the text";
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "This operation has finished,but failed");
    // passCount counts the failed run too: after one failure both counters are 1, after one
    // success they are 1 and 0.
    EXPECT_EQ(dialog().counters().passCount, 1u);
    EXPECT_EQ(dialog().counters().failedPassCount, 1u);
    EXPECT_EQ(dialog().field(Field::FailedCount), "1");
    EXPECT_EQ(startButton()->text(), "Start");
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_EQ(readSettings(), before) << "only a successful run saves";
}

}  // namespace
}  // namespace halyard::test
