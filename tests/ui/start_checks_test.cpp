// Start's checks through the real dialog: that what the controls hold reaches
// the checks and the one message a problem gives shows in a box (the checks'
// full tables of cases are the widget-free tests in tests/images), in which
// order the images and the real port are checked, how the boxes look, the
// system's reason when the port cannot be opened, and Enter running Start
// while the button is disabled.
#include "tests/ui/dialog_fixture.h"

#include "tests/support/sim_process.h"
#include "ui/port_combo_box.h"

#include <QCheckBox>
#include <QLineEdit>

namespace halyard::test {
namespace {

// A simulated target that never answers: ports open, runs wait.
bool startSilentSim(SimProcess& sim)
{
    // The caller decides what a failed start means: SetUp makes it a fatal failure, and the test
    // body is then skipped.
    return sim.start({"--silent", "--quiet"});
}

// Gives each test its own simulated target whose port opens but never answers. A launched run
// therefore stays in its handshake until it is cancelled, and runActive() can be checked without
// racing against the run's end.
class StartChecksTest : public DialogTest {
public:
    void SetUp() override
    {
        DialogTest::SetUp();
        ASSERT_TRUE(startSilentSim(sim)) << "halyard-sim did not start";
    }
    // hasDialog() is asked first because dialog() would build a window just to be torn down. The
    // run ends before the base class cleans up and before the sim member, which owns the target,
    // is destroyed.
    void TearDown() override
    {
        // A case that launched a run ends it before the next one.
        if (hasDialog() && dialog().runActive()) {
            dialog().OnStartOrCancel();
            waitRunGone();
        }
        DialogTest::TearDown();
    }
    void usePort(const QString& port) { type("comPortCombo", port); }

    SimProcess sim;
};

// One row of the table below. arrange gets the fixture as a parameter and changes only what the
// row is about, starting from a new window with a working port.
struct CheckCase {
    const char* name;
    std::function<void(StartChecksTest&)> arrange;
    // Comparing the whole list also catches a second box. An empty list means Start showed none.
    std::vector<std::string> messages;  // every box Start showed, in order
    bool launches = false;
};

// The application image used where the application must pass: 0x2F00 bytes,
// so that its whole sectors end at 0x2000.
constexpr int kAppLength = 0x2F00;

}  // namespace

// Rows with two problems at once prove the order. A bad NVDS file hides the missing application,
// and the missing application hides the absent port. The row with the empty NVDS path sets no
// application file either, and still only the NVDS message appears.
TEST_F(StartChecksTest, EachProblemGivesItsOneMessageInCheckOrder)
{
    const CheckCase cases[] = {
        {"missing application file",
         [](StartChecksTest& t) { t.type("appFileCombo", t.pathIn("missing.bin")); },
         {"Open application file failed !"}},
        {"bad NVDS file is reported before the missing application file",
         [](StartChecksTest& t) {
             t.setChecked("downloadNvdsCheck", true);
             // Six bytes are not a multiple of 4, so this file exists and opens but fails its
             // length check.
             t.type("nvdsFileCombo", t.writeFile("six.nvds", QByteArray(6, 'n')));
             t.type("appFileCombo", t.pathIn("missing.bin"));
         },
         {"Configuration file size is not 4 integer times, Please check it!"}},
        {"no port chosen: the images are checked first",
         [](StartChecksTest& t) {
             t.type("appFileCombo", t.pathIn("missing.bin"));
             t.usePort("");
         },
         {"Open application file failed !"}},
        {"no port chosen",
         [](StartChecksTest& t) {
             // The application must load, or its own message would come before the one about the
             // port.
             t.type("appFileCombo", t.writeFile("app.bin", pagePattern(kAppLength)));
             t.usePort("");
         },
         {"Open COM Port Failed!"}},
        {"empty NVDS path",
         [](StartChecksTest& t) { t.setChecked("downloadNvdsCheck", true); },
         {"Please first open configuration file !"}},
        {"port that cannot be opened comes after the images",
         [](StartChecksTest& t) {
             t.type("appFileCombo", t.writeFile("app.bin", pagePattern(kAppLength)));
             t.usePort(t.pathIn("no-such-tty"));
         },
         {"Open COM Port Failed!"}},
        {"data address below the data area",
         [](StartChecksTest& t) {
             t.type("appFileCombo", t.writeFile("app.bin", pagePattern(kAppLength)));
             t.setChecked("downloadDataCheck", true);
             // No data file has been chosen, yet the message is about the address, so the address
             // is checked before the path.
             t.control<QLineEdit>("dataAddrEdit")->setText("0x3000");
         },
         {"Data address is invalid!"}},
        {"OTA moves the application up, over the data address",
         [](StartChecksTest& t) {
             t.type("appFileCombo", t.writeFile("app.bin", pagePattern(kAppLength)));
             t.setChecked("otaCheck", true);
             t.setChecked("downloadDataCheck", true);
             // The last row passes with 0x5000 and OTA off. Here the ticked OTA box shifts the
             // application so that it covers 0x6000.
             t.control<QLineEdit>("dataAddrEdit")->setText("0x6000");
         },
         {"Data address conflicts with APP address!"}},
        {"data file cancelled in its Open file dialog",
         [](StartChecksTest& t) {
             t.type("appFileCombo", t.writeFile("app.bin", pagePattern(kAppLength)));
             t.setChecked("downloadDataCheck", true);
             // 0x5000 passes the address checks, which leaves the empty path as the only problem.
             t.control<QLineEdit>("dataAddrEdit")->setText("0x5000");
             t.nextFile.clear();
             t.dialog().OnOpenDataFile();
         },
         {"Data file path is empty !"}},
        {"all checks pass: the run is launched without a message",
         [](StartChecksTest& t) {
             t.type("appFileCombo", t.writeFile("app.bin", pagePattern(kAppLength)));
             t.setChecked("downloadDataCheck", true);
             t.control<QLineEdit>("dataAddrEdit")->setText("0x5000");
             t.nextFile = t.writeFile("data.bin", pagePattern(64));
             t.dialog().OnOpenDataFile();
         },
         {},
         true},
    };

    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window drops what earlier rows set: the empty NVDS row needs the path typed three
        // rows before it to be gone.
        closeDialog();
        dialog();
        // The working port goes in before arrange, so that a row can replace it with an empty or
        // unusable one.
        usePort(QString::fromStdString(sim.port()));
        c.arrange(*this);
        // Created after arrange, so that only boxes from Start itself are counted.
        BoxWatcher boxes;
        startButton()->click();
        EXPECT_EQ(boxes.texts(), c.messages);
        EXPECT_EQ(dialog().runActive(), c.launches);
        EXPECT_EQ(startButton()->text(), c.launches ? "Cancel" : "Start");
        if (c.launches) {
            // While a run is active this call cancels it. The worker has to be gone before the
            // test moves on.
            dialog().OnStartOrCancel();
            ASSERT_TRUE(waitRunGone());
        }
    }
}

TEST_F(StartChecksTest, BoxesCarryTheCaptionOkOnlyAndTheErrorIconOnlyForLoaders)
{
    dialog();
    usePort(QString::fromStdString(sim.port()));
    BoxWatcher boxes;

    type("appFileCombo", pathIn("missing.bin"));
    startButton()->click();
    // With a good file in place the loader passes, and the second Start gets as far as the address
    // check, where 0x3000 is refused.
    type("appFileCombo", writeFile("app.bin", pagePattern(kAppLength)));
    setChecked("downloadDataCheck", true);
    control<QLineEdit>("dataAddrEdit")->setText("0x3000");
    startButton()->click();

    ASSERT_EQ(boxes.boxes.size(), 2u);
    for (const SeenBox& b : boxes.boxes) {
        EXPECT_EQ(b.title, "KX40x Halyard");
        EXPECT_EQ(b.buttonCount, 1);
        EXPECT_TRUE(b.hasOk);
    }
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical) << "a loader's message";
    EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::NoIcon) << "a check of Start";
}

// An image file that cannot be opened: the fixed text, and which file and why
// as the box's detail.
TEST_F(StartChecksTest, ImageFileThatCannotBeOpenedNamesTheFileAndTheReason)
{
    dialog();
    usePort(QString::fromStdString(sim.port()));
    const QString app = writeFile("app.bin", pagePattern(kAppLength));
    const QString folder = pathIn("images.nvds");
    // A folder with the right extension exists but cannot be read as a file, which gives a
    // different system reason from a missing path.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString missing = pathIn("gone/data.bin");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* text;
        QString detail;
    };
    // The rows share one window and build on each other, so their order matters: the second
    // repairs the application path the first one broke, and the third unticks the NVDS box so that
    // its folder is not tried again.
    const Case cases[] = {
        {"application", [&] { type("appFileCombo", missing); }, "Open application file failed !",
         missing + ": No such file or directory"},
        {"NVDS",
         [&] {
             type("appFileCombo", app);
             setChecked("downloadNvdsCheck", true);
             type("nvdsFileCombo", folder);
         },
         "Open configuration file failed !", folder + ": Is a directory"},
        {"data",
         [&] {
             setChecked("downloadNvdsCheck", false);
             // The data dialog only stores the path, so a missing file is accepted here and fails
             // when Start reads it.
             nextFile = missing;
             dialog().OnOpenDataFile();
             setChecked("downloadDataCheck", true);
             // 0x20000 lies clear of the application, so the address checks pass and the data file
             // is reached.
             control<QLineEdit>("dataAddrEdit")->setText("0x20000");
         },
         "Open data file failed !", missing + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        BoxWatcher boxes;
        startButton()->click();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, c.text);
        EXPECT_EQ(boxes.boxes[0].detail, c.detail.toStdString());
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(dialog().runActive());
    }
}

TEST_F(StartChecksTest, PortThatCannotBeOpenedShowsTheSystemsReason)
{
    dialog();
    type("appFileCombo", writeFile("app.bin", pagePattern(kAppLength)));
    usePort(pathIn("no-such-tty"));
    BoxWatcher boxes;
    startButton()->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Open COM Port Failed!");
    // The wording depends on the system, so the test asks only that there is some.
    EXPECT_FALSE(boxes.boxes[0].detail.empty()) << "the reason the system gave";
    // Unlike an image file that cannot be opened, a port that cannot be opened shows no error
    // icon.
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_FALSE(dialog().runActive());
}

TEST_F(StartChecksTest, EnterRunsStartWhileTheButtonIsDisabled)
{
    dialog();
    usePort(QString::fromStdString(sim.port()));
    setChecked("downloadAppCheck", false);
    ASSERT_FALSE(startButton()->isEnabled());

    // From a control inside the window: a run that downloads nothing starts.
    BoxWatcher boxes;
    // No download box is ticked, so no image file is needed and the run launches although none was
    // typed.
    QTest::keyClick(control<QLineEdit>("dataAddrEdit"), Qt::Key_Return);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(dialog().runActive());
    EXPECT_EQ(startButton()->text(), "Cancel");

    // Enter again cancels; also the keypad's Enter key.
    QTest::keyClick(combo("appFileCombo"), Qt::Key_Enter, Qt::KeypadModifier);
    // The button changes back as part of the cancel itself, before the wait for the worker to end.
    EXPECT_EQ(startButton()->text(), "Start");
    EXPECT_TRUE(waitRunGone());
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace halyard::test
