// "Copy as command line" end to end: the window is set up against
// halyard-sim with files and a port whose paths need quoting, the command is
// copied, the window's own Start programs the target, and the copied text,
// run as it stands by /bin/sh against a second simulator on the same port
// path, leaves the same flash.
#include "tests/ui/dialog_fixture.h"

#include "tests/support/sim_process.h"
#include "ui/command_line.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>

namespace halyard::test {
namespace {

constexpr int kAppFlashAddress = 0x1100;
constexpr int kAppLength = 1000;
constexpr int kDataAddress = 0x40000;
constexpr int kDataLength = 5000;
constexpr int kNvdsLength = 256;

class CopyCommandTest : public DialogTest {
public:
    QByteArray readDump(const QString& dump)
    {
        EXPECT_TRUE(waitFor([&] { return QFileInfo(dump).size() == kSimFlashBytes; })) << dump.toStdString();
        QFile f(dump);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The menu action, found as the operator (or a screen reader) finds it.
    QAction* copyAction()
    {
        QAction* action = dialog().findChild<QAction*>(QStringLiteral("copyCommandLineAction"));
        EXPECT_NE(action, nullptr);
        return action;
    }
};

TEST_F(CopyCommandTest, TheCopiedCommandProgramsWhatTheWindowsStartProgrammed)
{
    // The simulator behind a port path with a blank and a quote; the second
    // one takes the same path once the first has gone.
    QDir().mkpath(pathIn(QStringLiteral("my ports")));
    const std::string link = pathIn(QStringLiteral("my ports/target 'A'")).toStdString();
    const QString windowDump = pathIn(QStringLiteral("window flash.bin"));
    const QString cliDump = pathIn(QStringLiteral("cli flash.bin"));
    SimProcess windowSim;
    ASSERT_TRUE(windowSim.start({"--quiet", "--link", link, "--flash-dump", windowDump.toStdString()}));
    ASSERT_EQ(windowSim.port(), link);

    const QByteArray app = pagePattern(kAppLength, 5);
    const QByteArray nvds = pagePattern(kNvdsLength, 7);
    const QByteArray data = pagePattern(kDataLength, 9);
    const QString appPath = writeFile(QStringLiteral("my images/app 'v1' \"final\".bin"), app);
    const QString nvdsPath = writeFile(QStringLiteral("my images/cfg $HOME *.nvds"), nvds);

    CHalyardDlg& dlg = dialog();
    type("comPortCombo", QString::fromStdString(link));
    choose("baudCombo", QStringLiteral("230400"));
    type("appFileCombo", appPath);
    type("nvdsFileCombo", nvdsPath);
    setChecked("downloadNvdsCheck", true);
    nextFile = writeFile(QStringLiteral("my images/Größe; data.bin"), data);
    dlg.OnOpenDataFile();
    setChecked("downloadDataCheck", true);
    control<QLineEdit>("dataAddrEdit")->setText(QStringLiteral("0x40000"));
    setChecked("verifyCheck", false);

    QGuiApplication::clipboard()->clear();
    QAction* copy = copyAction();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "Copy as command line");
    copy->trigger();
    const QString command = QGuiApplication::clipboard()->text();
    ASSERT_FALSE(command.isEmpty());

    // The program is halyard-cli beside the running one, and it is there.
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/halyard-cli");
    const std::string cliWord = shellQuote(cli.toStdString()) + " program ";
    EXPECT_EQ(command.toStdString().rfind(cliWord, 0), 0u) << command.toStdString();
    EXPECT_TRUE(QFileInfo(cli).isExecutable()) << cli.toStdString();
    EXPECT_TRUE(command.contains(QStringLiteral(" --no-verify"))) << command.toStdString();
    EXPECT_TRUE(command.contains(QStringLiteral(" --baud 230400"))) << command.toStdString();

    // The window's own run.
    BoxWatcher boxes;
    startButton()->click();
    ASSERT_TRUE(dlg.runActive()) << testing::PrintToString(boxes.texts());
    ASSERT_TRUE(waitRunGone());
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"Operation Successful!\n"});
    const QByteArray windowFlash = readDump(windowDump);
    ASSERT_EQ(windowFlash.size(), kSimFlashBytes);
    EXPECT_EQ(windowFlash.mid(0, kNvdsLength), nvds);
    EXPECT_EQ(windowFlash.mid(kAppFlashAddress, kAppLength), app);
    EXPECT_EQ(windowFlash.mid(kDataAddress, kDataLength), data);
    EXPECT_EQ(windowSim.stop(), 0);

    // The copied text as it stands, against a fresh target on the same path.
    SimProcess cliSim;
    ASSERT_TRUE(cliSim.start({"--quiet", "--link", link, "--flash-dump", cliDump.toStdString()}));
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    ASSERT_TRUE(sh.waitForFinished(60000));
    EXPECT_EQ(sh.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardOutput().toStdString()
                                << sh.readAllStandardError().toStdString();
    EXPECT_EQ(cliSim.stop(), 0);
    const QByteArray cliFlash = readDump(cliDump);
    ASSERT_EQ(cliFlash.size(), kSimFlashBytes);
    EXPECT_TRUE(cliFlash == windowFlash) << "the command line's run left another flash than the window's";
}

TEST_F(CopyCommandTest, CopyingTakesTheControlsAsTheyStandAndStartsNothing)
{
    CHalyardDlg& dlg = dialog();
    type("comPortCombo", QStringLiteral("/dev/pts/77"));
    type("appFileCombo", QStringLiteral("/srv/app 1.bin"));
    choose("crystalCombo", QStringLiteral("32"));
    ASSERT_NE(copyAction(), nullptr);
    copyAction()->trigger();
    const std::string first = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_NE(first.find(" --port /dev/pts/77 "), std::string::npos) << first;
    EXPECT_NE(first.find(" --crystal 32 "), std::string::npos) << first;
    EXPECT_NE(first.find(" --app '/srv/app 1.bin' "), std::string::npos) << first;
    EXPECT_FALSE(dlg.runActive());

    // A change after the copy shows in the next copy.
    choose("locationCombo", QStringLiteral("SRAM"));
    copyAction()->trigger();
    const std::string second = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_NE(second.find(" --location sram "), std::string::npos) << second;
    EXPECT_EQ(second.find("--no-verify"), std::string::npos) << second;
}

}  // namespace
}  // namespace halyard::test
