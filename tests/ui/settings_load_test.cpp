// Start-up with a settings file: the values reach the controls in their
// order with the change reactions, combos select by the beginning of their
// text, the recent-file lists fill the file combos, and the keys the window
// does not apply leave its defaults; a saved port stays chosen even when the
// list does not show it.
#include "tests/ui/dialog_fixture.h"

#include "tests/support/sim_process.h"
#include "ui/port_combo_box.h"

#include <QCheckBox>
#include <QLineEdit>

namespace halyard::test {
namespace {

using SettingsLoadTest = DialogTest;

QStringList itemsOf(QComboBox* c)
{
    QStringList items;
    for (int i = 0; i < c->count(); ++i)
        items << c->itemText(i);
    return items;
}

TEST_F(SettingsLoadTest, ValuesReachTheControlsWithTheirReactions)
{
    writeFile("KX40x Halyard.ini", "[Setting]\n"
                                   "OSC=32\n"
                                   "BAUDRATE=9216\n"  // the first rate that begins so: 921600
                                   "APPLOCATION=flash\n"
                                   "FLASHCLK=8000000\n"
                                   "DOWNLOADAPP=false\n"
                                   "DOWNLOADNVDS=true\n"
                                   "VERIFY=TRUE\n"
                                   "PROTECT=True\n"
                                   "OTA=true\n"
                                   "FAST_BOOT=True\n"
                                   "DOWNLOAD_DATA_FILE=False\n"
                                   "SECTORERASE=False\n"
                                   "DATA_ADDR_VAL=0x20000\n"
                                   "BOOT_DUR_VAL=1234\n");
    CHalyardDlg& dlg = dialog();
    EXPECT_EQ(combo("crystalCombo")->currentText(), "32");
    EXPECT_EQ(combo("baudCombo")->itemText(0), "4800") << "the crystal came first";
    EXPECT_EQ(combo("baudCombo")->currentText(), "921600");
    EXPECT_EQ(dlg.hostBaud(), 921600u);
    EXPECT_EQ(combo("locationCombo")->currentText(), "FLASH");
    EXPECT_EQ(dlg.flashClockItems().first(), "16000000");
    EXPECT_EQ(dlg.flashClockText(), "8000000");

    EXPECT_FALSE(check("downloadAppCheck")->isChecked()) << "false";
    EXPECT_TRUE(check("downloadNvdsCheck")->isChecked()) << "true";
    EXPECT_FALSE(check("verifyCheck")->isChecked()) << "TRUE is not True";
    EXPECT_TRUE(check("flashLockCheck")->isChecked());
    EXPECT_TRUE(check("otaCheck")->isChecked());
    EXPECT_TRUE(dlg.fastBootBoxChecked());
    EXPECT_TRUE(dlg.sectorEraseSelected()) << "Sector Erase whatever the file says";
    EXPECT_EQ(control<QLineEdit>("dataAddrEdit")->text(), "0x10000") << "DATA_ADDR_VAL is not applied";
    EXPECT_EQ(dlg.bootDurationText(), "1234");
    EXPECT_TRUE(startButton()->isEnabled()) << "a download box is checked";
    EXPECT_FALSE(dlg.fastBootAction()->isChecked()) << "the menu's Fast boot is not stored";
}

TEST_F(SettingsLoadTest, SramFromTheFileUnchecksTheFlashOptions)
{
    writeFile("KX40x Halyard.ini", "[Setting]\nAPPLOCATION=SRAM\nOTA=True\nDOWNLOADNVDS=True\nVERIFY=True\n");
    dialog();
    EXPECT_EQ(combo("locationCombo")->currentText(), "SRAM");
    for (const char* name : {"otaCheck", "downloadNvdsCheck", "verifyCheck"}) {
        EXPECT_FALSE(check(name)->isChecked()) << name;
        EXPECT_FALSE(check(name)->isEnabled()) << name;
    }
}

TEST_F(SettingsLoadTest, UnknownValuesLeaveTheDefaults)
{
    writeFile("KX40x Halyard.ini", "[Setting]\nOSC=48\nBAUDRATE=300\nDEVICE=KX99\nAPPLOCATION=ROM\n");
    CHalyardDlg& dlg = dialog();
    EXPECT_EQ(combo("crystalCombo")->currentText(), "16");
    EXPECT_EQ(combo("baudCombo")->currentText(), "115200");
    EXPECT_EQ(dlg.hostBaud(), 115200u);
    EXPECT_EQ(combo("deviceCombo")->currentText(), "KX40X");
    EXPECT_EQ(combo("locationCombo")->currentText(), "FLASH");
}

TEST_F(SettingsLoadTest, RecentFileListsFillTheFileCombos)
{
    const QString a = writeFile("a.bin", pagePattern(8));
    const QString b = writeFile("b.bin", pagePattern(8));
    const QString gone = pathIn("gone.nvds");
    const QString cfg = writeFile("cfg.nvds", pagePattern(8));
    writeFile("KX40x Halyard.ini", ("[Setting]\nAPPFILEPATH=" + b + ";" + a + ";" + b + ";\nNVDSFILEPATH=" + gone +
                                    ";;" + cfg + ";\n")
                                       .toUtf8());
    CHalyardDlg& dlg = dialog();

    EXPECT_EQ(itemsOf(combo("appFileCombo")), (QStringList{a, b}));
    EXPECT_EQ(combo("appFileCombo")->currentText(), b);
    EXPECT_EQ(combo("appFileCombo")->currentIndex(), 1);
    EXPECT_EQ(dlg.recentAppPaths(), (std::vector<std::string>{a.toStdString(), b.toStdString()}));

    // A first path whose file is gone is still the path, but not in the list.
    EXPECT_EQ(itemsOf(combo("nvdsFileCombo")), QStringList{cfg});
    EXPECT_EQ(combo("nvdsFileCombo")->currentText(), gone);
    EXPECT_EQ(dlg.recentNvdsPaths().size(), 2u);
}

// A device path the list does not show (a pseudo-terminal, an adapter that is
// not plugged in) is what the next run opens, not the first listed port; a
// running simulator's path selects its entry.
TEST_F(SettingsLoadTest, SavedPortIsRestoredEvenWhenTheListDoesNotShowIt)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent", "--quiet"})) << "halyard-sim did not start";
    const QString simPath = QString::fromStdString(sim.port());
    const QString absent = pathIn("ttyUSB3");
    for (const QString& saved : {absent, simPath}) {
        SCOPED_TRACE(saved.toStdString());
        writeFile("KX40x Halyard.ini", ("[Setting]\nCOMPORT=" + saved + "\n").toUtf8());
        dialog();
        auto* ports = control<CPortComboBox>("comPortCombo");
        EXPECT_EQ(ports->portName(), saved);
        if (saved == absent)
            EXPECT_EQ(ports->currentText(), absent) << "kept as typed text";
        else
            EXPECT_TRUE(ports->currentText().startsWith(simPath + "  ")) << "its entry, with the description";
        closeDialog();
    }
}

TEST_F(SettingsLoadTest, SavedPortTextPicksItsEntryOrStaysAsTyped)
{
    CPortComboBox ports;
    ports.setEditable(true);
    ports.setPorts({PortInfo{"ttyUSB0", "/dev/ttyUSB0", "CP2102", "ttyUSB0  CP2102", false},
                    PortInfo{"/dev/pts/10", "/dev/pts/10", "simulated", "/dev/pts/10  simulated", true}});
    struct Case {
        const char* saved;
        int index;  // the entry selected, -1: the text stays as typed
        const char* portName;
    };
    const Case cases[] = {
        {"ttyUSB0  CP2102", 0, "/dev/ttyUSB0"},          // as the window saved it
        {"ttyUSB0  FT232R USB UART", 0, "/dev/ttyUSB0"},  // another adapter on the same port
        {"/dev/ttyUSB0", 0, "/dev/ttyUSB0"},             // its device path
        {"ttyusb0", 0, "/dev/ttyUSB0"},                  // its name, in any case
        {"/dev/pts/10", 1, "/dev/pts/10"},
        {"/dev/pts/1", -1, "/dev/pts/1"},  // not the entry it is the beginning of
        {"ttyUSB", -1, "ttyUSB"},
        {"/dev/ttyACM0", -1, "/dev/ttyACM0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        ports.setCurrentIndex(0);
        ports.setEditText(QString());
        ports.restorePort(QString::fromLatin1(c.saved));
        if (c.index >= 0) {
            EXPECT_EQ(ports.currentIndex(), c.index);
            EXPECT_EQ(ports.currentText(), ports.itemText(c.index));
        } else {
            EXPECT_EQ(ports.currentText(), c.saved);
        }
        EXPECT_EQ(ports.portName(), c.portName);
    }
    ports.setCurrentIndex(1);
    ports.restorePort(QString());
    EXPECT_EQ(ports.currentIndex(), 1) << "nothing saved: the selection stays";
    EXPECT_EQ(ports.currentText(), "/dev/pts/10  simulated");
}

}  // namespace
}  // namespace halyard::test
