// Launching, cancelling and ending runs through the real dialog against a
// simulated target that never answers (so the worker waits in the
// handshake): the window's state while a run waits, Cancel, a Start right
// after a Cancel, and closing or destroying the window during a run, also
// while the worker waits on a message box.
#include "tests/ui/dialog_fixture.h"

#include "tests/support/sim_process.h"
#include "ui/run_worker.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>

namespace halyard::test {
namespace {

constexpr const char* kLockedControls[] = {
    "deviceCombo",    "locationCombo",    "interfaceCombo",    "crystalCombo",   "comPortCombo",
    "baudCombo",      "openAppButton",    "openNvdsButton",    "openDataButton", "appFileCombo",
    "nvdsFileCombo",  "dataFileCombo",    "dataAddrEdit",      "downloadAppCheck",
    "downloadNvdsCheck", "downloadDataCheck", "verifyCheck",   "flashLockCheck", "otaCheck",
};

class RunControlTest : public DialogTest {
public:
    void SetUp() override
    {
        DialogTest::SetUp();
        ASSERT_TRUE(silent.start({"--silent", "--quiet"})) << "halyard-sim did not start";
        dialog();
        type("comPortCombo", QString::fromStdString(silent.port()));
        type("appFileCombo", writeFile("app.bin", pagePattern(1024)));
    }
    void TearDown() override
    {
        if (hasDialog() && dialog().runActive()) {
            dialog().OnStartOrCancel();
            waitRunGone();
        }
        DialogTest::TearDown();
        EXPECT_EQ(RunWorker::liveRuns(), 0);
        EXPECT_LE(RunWorker::mostRunsAtOnce(), 1) << "never two runs at once";
    }

    bool anyBoxVisible() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                return true;
        return false;
    }

    SimProcess silent;
};

TEST_F(RunControlTest, LaunchLocksTheOptionsAndLeavesButtonAndMenusAlive)
{
    BoxWatcher boxes;
    startButton()->click();
    ASSERT_TRUE(dialog().runActive());
    EXPECT_TRUE(boxes.boxes.empty());

    EXPECT_EQ(startButton()->text(), "Cancel");
    EXPECT_EQ(startButton()->accessibleName(), "Cancel");
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_EQ(control<QLineEdit>("statusLine")->text(),
              "Waiting for connection. Please reset the target to establish a connection!");
    for (const char* name : kLockedControls)
        EXPECT_FALSE(control<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(dialog().menuBar()->isEnabled());
    for (QAction* menu : dialog().menuBar()->actions()) {
        EXPECT_TRUE(menu->isEnabled());
        for (QAction* item : menu->menu()->actions())
            EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
    }
    dialog().OnFastBootMenu();
    EXPECT_TRUE(dialog().fastBootAction()->isChecked()) << "the menu works during a run";
}

TEST_F(RunControlTest, CancelMakesTheWindowIdleAtOnceWithoutAMessage)
{
    BoxWatcher boxes;
    startButton()->click();
    ASSERT_TRUE(dialog().runActive());
    // The worker is waiting for the target: the handshake has begun.
    QTest::qWait(50);

    startButton()->click();
    EXPECT_EQ(startButton()->text(), "Start");
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_EQ(control<QLineEdit>("statusLine")->text(), "Device is not connection");
    for (const char* name : {"deviceCombo", "comPortCombo", "appFileCombo", "downloadAppCheck", "verifyCheck",
                             "otaCheck", "openAppButton", "dataAddrEdit"})
        EXPECT_TRUE(control<QWidget>(name)->isEnabled()) << name;

    ASSERT_TRUE(waitRunGone());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(control<QLineEdit>("statusLine")->text(), "Device is not connection");
    EXPECT_EQ(startButton()->text(), "Start");
    EXPECT_EQ(dialog().counters().passCount, 0u) << "a cancelled run is not counted";
}

TEST_F(RunControlTest, StartRightAfterCancelWaitsForTheOldWorker)
{
    BoxWatcher boxes;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        startButton()->click();  // Start
        ASSERT_TRUE(dialog().runActive());
        startButton()->click();  // Cancel
        // No event has been processed since: the old worker has not been
        // seen to end, so the next Start must wait for it.
        ASSERT_TRUE(dialog().runActive());
        startButton()->click();  // Start again at once
        EXPECT_TRUE(dialog().runActive());
        EXPECT_EQ(startButton()->text(), "Cancel");
        EXPECT_LE(RunWorker::liveRuns(), 1);
        startButton()->click();  // Cancel
        ASSERT_TRUE(waitRunGone());
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(RunControlTest, ClosingWhileTheWorkerWaitsForTheTargetEndsIt)
{
    BoxWatcher boxes;
    startButton()->click();
    ASSERT_TRUE(dialog().runActive());
    QTest::qWait(30);

    dialog().close();
    EXPECT_FALSE(dialog().isVisible());
    EXPECT_FALSE(dialog().runActive()) << "close waits for the worker";
    EXPECT_EQ(RunWorker::liveRuns(), 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(RunControlTest, DestroyingTheWindowDuringARunEndsTheWorker)
{
    startButton()->click();
    ASSERT_TRUE(dialog().runActive());
    closeDialog();
    EXPECT_EQ(RunWorker::liveRuns(), 0);
}

TEST_F(RunControlTest, EscapeDuringARunClosesTheWindowAndEndsTheRun)
{
    startButton()->click();
    ASSERT_TRUE(dialog().runActive());
    QTest::keyClick(&dialog(), Qt::Key_Escape);
    EXPECT_FALSE(dialog().isVisible());
    EXPECT_FALSE(dialog().runActive());
}

// Against a slow target: once it has answered, the button is disabled, but
// Enter still cancels.
TEST_F(RunControlTest, EnterDuringProgrammingCancelsTheRun)
{
    SimProcess target;
    ASSERT_TRUE(target.start({"--quiet", "--page-program-ms", "250"}));
    type("comPortCombo", QString::fromStdString(target.port()));
    BoxWatcher boxes;
    startButton()->click();
    ASSERT_TRUE(waitFor([&] {
        return control<QLineEdit>("statusLine")->text().startsWith("Current is programming");
    }));
    EXPECT_FALSE(startButton()->isEnabled());
    EXPECT_EQ(startButton()->text(), "Cancel");

    QTest::keyClick(combo("crystalCombo"), Qt::Key_Return);
    EXPECT_EQ(startButton()->text(), "Start");
    EXPECT_EQ(control<QLineEdit>("statusLine")->text(), "Device is not connection");
    ASSERT_TRUE(waitRunGone());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_EQ(control<QLineEdit>("statusLine")->text(), "Device is not connection");
    EXPECT_EQ(dialog().counters().passCount, 0u);
}

// The progress bar starts every run empty: it is emptied by Cancel at once
// (a worker on its way out does not fill it again) and at the end of a run,
// once its result box has been read.
TEST_F(RunControlTest, ProgressBarIsEmptyAfterACancelAndAfterARunEnds)
{
    SimProcess target;
    ASSERT_TRUE(target.start({"--quiet", "--page-program-ms", "100"}));
    type("comPortCombo", QString::fromStdString(target.port()));
    auto* bar = control<QProgressBar>("progressBar");
    BoxWatcher boxes;

    startButton()->click();
    ASSERT_TRUE(waitFor([&] { return bar->value() > 0; }));
    QTest::keyClick(combo("crystalCombo"), Qt::Key_Return);  // Cancel (the button is disabled now)
    EXPECT_EQ(startButton()->text(), "Start");
    EXPECT_EQ(bar->value(), 0);
    ASSERT_TRUE(waitRunGone());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(boxes.boxes.empty());

    int valueUnderTheBox = -1;
    boxes.onBox = [&](QMessageBox* box) {
        valueUnderTheBox = bar->value();
        box->button(QMessageBox::Ok)->click();
    };
    startButton()->click();
    ASSERT_TRUE(waitRunGone());
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"Operation Successful!\n"});
    EXPECT_EQ(valueUnderTheBox, bar->maximum()) << "full while the result is shown";
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(startButton()->text(), "Start");
}

// Against a target that answers: the run ends with its box, and the window
// is closed while the worker waits on that box.
TEST_F(RunControlTest, ClosingWhileTheWorkerWaitsOnAMessageBox)
{
    SimProcess target;
    ASSERT_TRUE(target.start({"--quiet"}));
    type("comPortCombo", QString::fromStdString(target.port()));

    BoxWatcher boxes;
    bool closeReturned = false;
    boxes.onBox = [&](QMessageBox*) {
        EXPECT_TRUE(dialog().runActive()) << "the worker waits on the box";
        dialog().close();
        closeReturned = true;
    };
    startButton()->click();
    ASSERT_TRUE(waitFor([&] { return closeReturned; }));

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Operation Successful!\n");
    EXPECT_FALSE(dialog().runActive());
    EXPECT_EQ(RunWorker::liveRuns(), 0);
    EXPECT_FALSE(dialog().isVisible());
    QTest::qWait(10);
    EXPECT_FALSE(anyBoxVisible()) << "the box went with the window";
}

}  // namespace
}  // namespace halyard::test
