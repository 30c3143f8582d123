// The window at start-up and its option reactions: defaults without a
// settings file, the crystal, baud-rate and location reactions, the
// download-option rules, the Fast boot menu, the COM Port list, the file
// combos' tooltips and the names screen readers see.
#include "tests/ui/dialog_fixture.h"

#include "ui/port_combo_box.h"
#include "ui/tip_combo_box.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>

namespace halyard::test {
namespace {

using Payload = std::array<std::uint8_t, 4>;

// Collects the entry texts in list order, so a comparison with a QStringList also checks the order
// and that nothing is missing or extra. An empty combo gives an empty list.
QStringList itemsOf(QComboBox* c)
{
    QStringList items;
    for (int i = 0; i < c->count(); ++i)
        items << c->itemText(i);
    return items;
}

// actions() also returns separators, with an empty text. A separator added to a menu therefore
// shows up as an extra empty entry and fails the exact comparisons below.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    return texts;
}

using StartupTest = DialogTest;

// The order matters here: the file must be absent before dialog() builds the window, because by
// the end of the test it exists. The checks in between read the values the window sets by itself,
// with nothing loaded from a stored setting.
TEST_F(StartupTest, FirstStartWithoutSettingsFileShowsTheDefaults)
{
    ASSERT_FALSE(QFile::exists(settingsPath()));
    CHalyardDlg& dlg = dialog();

    EXPECT_EQ(dlg.windowTitle(), "KX40x Halyard");
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()) << "fixed size";
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(dlg.windowIcon().isNull());

    EXPECT_EQ(itemsOf(combo("deviceCombo")), QStringList{"KX40X"});
    EXPECT_EQ(combo("deviceCombo")->currentText(), "KX40X");
    EXPECT_EQ(itemsOf(combo("crystalCombo")), (QStringList{"16", "32"}));
    EXPECT_EQ(combo("crystalCombo")->currentText(), "16");
    EXPECT_EQ(combo("interfaceCombo")->currentText(), "UART");
    QComboBox* ports = combo("comPortCombo");
    // The host decides how many serial ports are listed, so both outcomes are allowed: index 0
    // when there is at least one entry, and -1, which QComboBox reports for an empty list.
    EXPECT_EQ(ports->currentIndex(), ports->count() > 0 ? 0 : -1) << "the first COM port";
    EXPECT_EQ(combo("baudCombo")->count(), 15);
    // The index, the text, the host rate and the payload are four views of one choice. With
    // crystal 16 the entry at index 8 reads 115200, hostBaud() gives the same number, and
    // baudPayload() gives the four bytes that go with this crystal and rate together.
    EXPECT_EQ(combo("baudCombo")->currentIndex(), 8);
    EXPECT_EQ(combo("baudCombo")->currentText(), "115200");
    EXPECT_EQ(dlg.hostBaud(), 115200u);
    EXPECT_EQ(dlg.baudPayload(), (Payload{0x2C, 0x08, 0x00, 0x00}));
    EXPECT_EQ(itemsOf(combo("locationCombo")), (QStringList{"SRAM", "FLASH"}));
    EXPECT_EQ(combo("locationCombo")->currentText(), "FLASH");
    EXPECT_EQ(control<QLineEdit>("dataAddrEdit")->text(), "0x10000");

    EXPECT_TRUE(check("downloadAppCheck")->isChecked());
    EXPECT_TRUE(check("verifyCheck")->isChecked());
    for (const char* name : {"downloadNvdsCheck", "downloadDataCheck", "flashLockCheck", "otaCheck"})
        EXPECT_FALSE(check(name)->isChecked()) << name;

    EXPECT_EQ(startButton()->text(), "Start");
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_TRUE(startButton()->isDefault());
    EXPECT_EQ(control<QLineEdit>("statusLine")->text(), "Device is not connection");
    EXPECT_TRUE(control<QLineEdit>("statusLine")->isReadOnly());
    EXPECT_EQ(control<QProgressBar>("progressBar")->value(), 0);
    EXPECT_TRUE(combo("appFileCombo")->currentText().isEmpty());
    EXPECT_TRUE(combo("nvdsFileCombo")->currentText().isEmpty());
    EXPECT_TRUE(combo("dataFileCombo")->currentText().isEmpty());

    // The fields the operator never sees.
    EXPECT_EQ(dlg.flashClockItems().first(), "8000000");
    EXPECT_EQ(dlg.flashClockText(), "8000000");
    EXPECT_EQ(dlg.appFlashAddressText(), "0x00001100");
    EXPECT_EQ(dlg.field(Field::ResetAddress), "0x100000d4");
    EXPECT_TRUE(dlg.sectorEraseSelected());
    EXPECT_FALSE(dlg.fastBootBoxChecked());
    EXPECT_EQ(dlg.bootDurationText(), "") << "an empty file empties the Boot Duration field";
    EXPECT_EQ(dlg.counters().passCount, 0u);
    EXPECT_EQ(dlg.counters().failedPassCount, 0u);

    // The settings file is created empty and stays so until a run succeeds.
    EXPECT_TRUE(QFile::exists(settingsPath()));
    EXPECT_TRUE(readSettings().isEmpty());
}

TEST_F(StartupTest, MenusHoldHelpTheFastBootOptionTheStationAndTheTools)
{
    CHalyardDlg& dlg = dialog();
    const QList<QAction*> top = dlg.menuBar()->actions();
    ASSERT_EQ(top.size(), 4);
    EXPECT_EQ(top[0]->text(), "&Help");
    EXPECT_EQ(top[1]->text(), "&Options");
    EXPECT_EQ(top[2]->text(), "&Production");
    EXPECT_EQ(top[3]->text(), "&Tools");
    EXPECT_EQ(actionTexts(top[0]->menu()), (QStringList{"Contents...", "About"}));
    EXPECT_EQ(actionTexts(top[1]->menu()), QStringList{"Fast boot (for KX40X_B4)"});
    EXPECT_EQ(actionTexts(top[2]->menu()), (QStringList{"Station...", "", "Open job...", "Close job"}));
    EXPECT_EQ(actionTexts(top[3]->menu()), QStringList{"Copy as command line"});

    QAction* fastBoot = dlg.fastBootAction();
    EXPECT_TRUE(fastBoot->isCheckable());
    EXPECT_FALSE(fastBoot->isChecked());
    fastBoot->trigger();
    EXPECT_TRUE(fastBoot->isChecked());
    dlg.OnFastBootMenu();
    EXPECT_FALSE(fastBoot->isChecked());
    fastBoot->trigger();
    EXPECT_TRUE(fastBoot->isChecked());

    // Not stored: the next start has it unchecked again.
    closeDialog();
    EXPECT_FALSE(dialog().fastBootAction()->isChecked());
}

TEST_F(StartupTest, EveryControlCarriesAnAccessibleName)
{
    CHalyardDlg& dlg = dialog();
    int controls = 0;
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        // QAbstractButton covers push buttons and check boxes alike. A line edit inside a combo is
        // left out, since it is part of an editable combo that is already counted; the names of
        // such fields are checked in the next test.
        const bool isControl = qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w) ||
                               qobject_cast<QProgressBar*>(w) ||
                               (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parentWidget()));
        if (!isControl || w->objectName().startsWith("qt_"))  // Qt's own parts (the menu bar's extension)
            continue;
        ++controls;
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
    EXPECT_EQ(controls, 22) << "9 combos, 2 edits, 6 check boxes, 4 buttons, the progress bar";

    const std::pair<const char*, const char*> named[] = {
        {"crystalCombo", "Crystal"},       {"interfaceCombo", "Interface "}, {"comPortCombo", "COM Port"},
        {"baudCombo", "Baudrate"},         {"locationCombo", "App Location"}, {"dataAddrEdit", "Data Addr"},
        {"appFileCombo", "Application"},   {"nvdsFileCombo", "NVDS Configuration"},
        {"dataFileCombo", "Data"},         {"statusLine", "Status"},          {"startButton", "Start"},
        {"otaCheck", "OTA"},
    };
    for (const auto& [name, accessible] : named)
        EXPECT_EQ(control<QWidget>(name)->accessibleName(), accessible) << name;
    EXPECT_EQ(control<QWidget>("openNvdsButton")->accessibleDescription(), "NVDS Configuration");
}

// What a screen reader needs: each parameter label names its control, the
// three Open file buttons tell their files apart, and the text fields of the
// editable combos (where the focus rests) have names; visible texts stay.
TEST_F(StartupTest, LabelsNameTheirControlsAndButtonsAndFieldsAreNamedApart)
{
    struct Labelled {
        const char* label;
        const char* text;
        const char* control;
    };
    const Labelled labelled[] = {
        {"deviceLabel", "Device", "deviceCombo"},       {"crystalLabel", "Crystal", "crystalCombo"},
        {"interfaceLabel", "Interface ", "interfaceCombo"}, {"comPortLabel", "COM Port", "comPortCombo"},
        {"baudLabel", "Baudrate", "baudCombo"},          {"locationLabel", "App Location", "locationCombo"},
        {"dataAddrLabel", "Data Addr", "dataAddrEdit"},
    };
    for (const Labelled& l : labelled) {
        SCOPED_TRACE(l.label);
        auto* label = control<QLabel>(l.label);
        QWidget* target = control<QWidget>(l.control);
        EXPECT_EQ(label->text(), l.text);
        EXPECT_EQ(label->buddy(), target);
        // The relation as assistive technology reads it from the control.
        QAccessibleInterface* labelFace = QAccessible::queryAccessibleInterface(label);
        // A control may have several labels, so one match among the returned pairs is enough. The
        // pointers can be compared because Qt keeps one accessible interface per object.
        bool found = false;
        for (const auto& [other, relation] : QAccessible::queryAccessibleInterface(target)->relations(QAccessible::Label))
            found = found || other == labelFace;
        EXPECT_TRUE(found) << "the control is labelled by its label";
    }
    EXPECT_EQ(control<QLabel>("mhzLabel")->buddy(), nullptr);

    const std::pair<const char*, const char*> buttons[] = {
        {"openAppButton", "Open application file"},
        {"openNvdsButton", "Open NVDS file"},
        {"openDataButton", "Open data file"},
    };
    for (const auto& [name, accessible] : buttons) {
        EXPECT_EQ(control<QPushButton>(name)->text(), "Open file") << name;
        EXPECT_EQ(control<QPushButton>(name)->accessibleName(), accessible) << name;
    }

    const std::pair<const char*, const char*> fields[] = {
        {"comPortCombo", "COM Port"},
        {"appFileCombo", "Application file"},
        {"nvdsFileCombo", "NVDS file"},
        {"dataFileCombo", "Data file"},
    };
    for (const auto& [name, accessible] : fields) {
        // lineEdit() is null for a combo that is not editable, so the assertion also proves that
        // these four accept typed text and keeps the next line from using a null pointer. The
        // field's name can differ from its combo's: appFileCombo is "Application", its field
        // "Application file".
        QLineEdit* field = combo(name)->lineEdit();
        ASSERT_NE(field, nullptr) << name;
        EXPECT_EQ(field->accessibleName(), accessible) << name;
    }
}

// The field is narrow for a Linux device path: the drop-down list is as wide
// as its longest entry, and the tooltip gives the device path and the
// description of the port the field stands for.
TEST_F(StartupTest, ComPortListAndTooltipShowPathAndDescriptionInFull)
{
    QWidget window;
    auto* ports = new CPortComboBox(&window);
    ports->setEditable(true);
    ports->setGeometry(control<QWidget>("comPortCombo")->geometry());  // as narrow as the window's
    window.resize(400, 300);
    window.show();
    const QString bridge = "CP2102 USB to UART Bridge Controller";
    const QString simDescription = "halyard-sim explore/pty, flash 512 KiB";
    ports->setPorts({PortInfo{"ttyUSB0", "/dev/ttyUSB0", bridge.toStdString(), ("ttyUSB0  " + bridge).toStdString(),
                              false},
                     PortInfo{"pts/1", "/dev/pts/1", simDescription.toStdString(),
                              ("/dev/pts/1  " + simDescription).toStdString(), true},
                     PortInfo{"ttyS0", "/dev/ttyS0", "", "ttyS0", false}});

    struct Tip {
        int index;         // the entry chosen, -1 to type text
        const char* text;  // typed text
        QString tip;
    };
    // The tip is the path, two spaces and the description. With an empty description, as for
    // ttyS0, the path stands alone with no trailing spaces. Typing /dev/ttyUSB0 finds the listed
    // port by its path and gets its description; /dev/pts/99 matches no entry and is shown as
    // typed.
    const Tip tips[] = {
        {0, "", "/dev/ttyUSB0  " + bridge},
        {1, "", "/dev/pts/1  " + simDescription},
        {2, "", "/dev/ttyS0"},
        {-1, "/dev/ttyUSB0", "/dev/ttyUSB0  " + bridge},  // typed, but a listed port
        {-1, "/dev/pts/99", "/dev/pts/99"},
    };
    for (const Tip& t : tips) {
        SCOPED_TRACE(t.tip.toStdString());
        if (t.index >= 0) {
            ports->setCurrentIndex(t.index);
            EXPECT_EQ(ports->itemData(t.index, Qt::ToolTipRole).toString(), t.tip) << "the entry's own tooltip";
        } else {
            ports->setEditText(QString::fromLatin1(t.text));
        }
        EXPECT_EQ(ports->toolTip(), t.tip);
    }

    ports->showPopup();
    ASSERT_TRUE(waitFor([&] { return ports->view()->isVisible(); }, 2000));
    int widest = 0;
    for (int i = 0; i < ports->count(); ++i)
        widest = std::max(widest, ports->view()->fontMetrics().horizontalAdvance(ports->itemText(i)));
    // This makes the next check mean something: if the entries fitted the field, the list would
    // show them in full without being widened at all.
    EXPECT_GT(widest, ports->width()) << "the entries are wider than the field";
    EXPECT_GE(ports->view()->viewport()->width(), widest) << "the list shows every entry in full";
    ports->hidePopup();
}

TEST_F(StartupTest, CrystalRefillsBaudratesAndFlashClocks)
{
    struct Case {
        const char* crystal;
        const char* firstRate;
        const char* lastRate;
        int selected;
        Payload payload;
        const char* firstClock;
    };
    // 32 comes first because the window starts with 16: choosing 16 first would change nothing and
    // prove no refill. Both lists have 15 rates but start at different ones, so 115200 sits at
    // index 6 for 32 and at index 8 for 16; the index has to move for the rate to stay.
    const Case cases[] = {
        {"32", "4800", "1382400", 6, {0x17, 0x11, 0x00, 0x00}, "16000000"},
        {"16", "2400", "691200", 8, {0x2C, 0x08, 0x00, 0x00}, "8000000"},
    };
    CHalyardDlg& dlg = dialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crystal);
        choose("crystalCombo", c.crystal);
        QComboBox* baud = combo("baudCombo");
        ASSERT_EQ(baud->count(), 15);
        EXPECT_EQ(baud->itemText(0), c.firstRate);
        EXPECT_EQ(baud->itemText(14), c.lastRate);
        EXPECT_EQ(baud->currentIndex(), c.selected);
        EXPECT_EQ(baud->currentText(), "115200");
        EXPECT_EQ(dlg.hostBaud(), 115200u);
        // The host rate is the same for both crystals, but the payload is not: 115200 goes with 17
        // 11 00 00 at 32 and with 2C 08 00 00 at 16. A crystal change must therefore renew it even
        // though the rate stays.
        EXPECT_EQ(dlg.baudPayload(), c.payload);
        EXPECT_EQ(dlg.flashClockItems().size(), 7);
        EXPECT_EQ(dlg.flashClockItems().first(), c.firstClock);
        EXPECT_EQ(dlg.flashClockText(), c.firstClock);
    }
}

TEST_F(StartupTest, BaudrateSetsHostRateAndSwitchPayload)
{
    struct Case {
        const char* crystal;
        const char* rate;
        std::uint32_t hostBaud;
        Payload payload;
    };
    // The highest rate of each list gives the same payload, 1D 01 00 00: from 16 and 691200 to 32
    // and 1382400 both the crystal and the rate double. The payload alone does not tell the rate,
    // so the host rate is checked beside it.
    const Case cases[] = {
        {"16", "691200", 691200, {0x1D, 0x01, 0x00, 0x00}},
        {"16", "2400", 2400, {0x2B, 0xA0, 0x01, 0x00}},
        {"32", "1382400", 1382400, {0x1D, 0x01, 0x00, 0x00}},
        {"32", "921600", 921600, {0x0B, 0x02, 0x00, 0x00}},
    };
    CHalyardDlg& dlg = dialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.crystal) + " MHz, " + c.rate);
        // The crystal goes first since it refills the rate list: 1382400 is offered with 32 but
        // not with 16, whose list ends at 691200, and 2400 is offered with 16 but not with 32.
        choose("crystalCombo", c.crystal);
        choose("baudCombo", c.rate);
        EXPECT_EQ(dlg.hostBaud(), c.hostBaud);
        EXPECT_EQ(dlg.baudPayload(), c.payload);
    }
}

TEST_F(StartupTest, AppLocationSramLocksTheFlashOptionsAndFlashFreesThem)
{
    CHalyardDlg& dlg = dialog();
    const char* flashOnly[] = {"downloadNvdsCheck", "downloadDataCheck", "verifyCheck", "flashLockCheck", "otaCheck"};
    // All five are switched on first, four of them being off by default, so that the empty boxes
    // seen after SRAM are the work of the reaction and not the state from start-up.
    for (const char* name : flashOnly)
        setChecked(name, true);

    choose("locationCombo", "SRAM");
    for (const char* name : flashOnly) {
        EXPECT_FALSE(check(name)->isChecked()) << name;
        EXPECT_FALSE(check(name)->isEnabled()) << name;
    }
    EXPECT_FALSE(control<QWidget>("openNvdsButton")->isEnabled());
    EXPECT_FALSE(control<QWidget>("openDataButton")->isEnabled());
    EXPECT_FALSE(control<QWidget>("dataAddrEdit")->isEnabled());
    EXPECT_TRUE(control<QWidget>("openAppButton")->isEnabled());
    EXPECT_TRUE(check("downloadAppCheck")->isEnabled());
    EXPECT_FALSE(dlg.sectorEraseSelected());
    EXPECT_FALSE(dlg.fastBootBoxChecked());

    choose("locationCombo", "FLASH");
    // FLASH enables the boxes again but does not restore their marks: even Verify, on at start-up,
    // stays off.
    for (const char* name : flashOnly) {
        EXPECT_FALSE(check(name)->isChecked()) << name;
        EXPECT_TRUE(check(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(control<QWidget>("openNvdsButton")->isEnabled());
    EXPECT_TRUE(control<QWidget>("openDataButton")->isEnabled());
    EXPECT_TRUE(control<QWidget>("dataAddrEdit")->isEnabled());
    EXPECT_TRUE(dlg.sectorEraseSelected()) << "FLASH selects Sector Erase when no erase is selected";
}

TEST_F(StartupTest, DownloadOptionRules)
{
    struct Step {
        const char* action;  // "check NAME", "uncheck NAME" or "location TEXT"
        bool startEnabled;
        bool verifyChecked;
        bool verifyEnabled;
        bool lockChecked;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the first case, unchecking the application box leaves no download, so Start goes off and
    // Verify and Flash Lock are cleared; checking it again brings back Start and Verify but not
    // Flash Lock. The configuration box also enables Start, yet leaves Verify off. In the last
    // case the application box does not bring Verify back either, because SRAM has disabled it.
    const Case cases[] = {
        {"no download box disables Start; the application box brings back Verify, not Flash Lock",
         {{"check flashLockCheck", true, true, true, true},
          {"uncheck downloadAppCheck", false, false, true, false},
          {"check downloadAppCheck", true, true, true, false}}},
        {"only the configuration box counts as a download",
         {{"uncheck downloadAppCheck", false, false, true, false},
          {"check downloadNvdsCheck", true, false, true, false},
          {"uncheck verifyCheck", true, false, true, false}}},
        {"SRAM after the configuration box leaves Start enabled with no box checked",
         {{"uncheck downloadAppCheck", false, false, true, false},
          {"check downloadNvdsCheck", true, false, true, false},
          {"location SRAM", true, false, false, false}}},
        {"SRAM then unchecking the application box disables Start",
         {{"location SRAM", true, false, false, false},
          {"uncheck downloadAppCheck", false, false, false, false},
          {"check downloadAppCheck", true, false, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case brings back the start-up state the steps count on: the
        // application box and Verify checked, FLASH selected. Boxes left by one case would
        // otherwise change the results of the next.
        closeDialog();
        dialog();
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.action);
            const QString action = QString::fromLatin1(s.action);
            // section(' ', 1) is everything after the first word, so "uncheck verifyCheck" gives
            // "verifyCheck". startsWith("check") is false for "uncheck", so that one comparison is
            // enough to pick the new state.
            const QString arg = action.section(' ', 1);
            if (action.startsWith("location"))
                choose("locationCombo", arg);
            else
                setChecked(arg.toLatin1().constData(), action.startsWith("check"));
            EXPECT_EQ(startButton()->isEnabled(), s.startEnabled);
            EXPECT_EQ(check("verifyCheck")->isChecked(), s.verifyChecked);
            EXPECT_EQ(check("verifyCheck")->isEnabled(), s.verifyEnabled);
            EXPECT_EQ(check("flashLockCheck")->isChecked(), s.lockChecked);
        }
    }
}

TEST_F(StartupTest, ComPortListIsRebuiltOnDropDownKeepingPositionOrTypedPath)
{
    dialog();
    auto* ports = control<CPortComboBox>("comPortCombo");
    // Keeping the position can be checked just on a host with two or more ports. Index 1 is used
    // because 0 is also where a freshly filled list would start, and would hide a lost position.
    if (ports->count() >= 2) {
        ports->setCurrentIndex(1);
        ports->showPopup();
        ports->hidePopup();
        EXPECT_EQ(ports->currentIndex(), 1);
    }
    // A typed device path survives the rebuild and is what the link opens.
    ports->setEditText("/dev/pts/99");
    ports->showPopup();
    ports->hidePopup();
    EXPECT_EQ(ports->currentText(), "/dev/pts/99");
    EXPECT_EQ(ports->portName(), "/dev/pts/99");

    // An entry stands for its device path.
    ports->setPorts({PortInfo{"ttyUSB7", "/dev/ttyUSB7", "CP2102", "ttyUSB7  CP2102", false}});
    ports->setCurrentIndex(0);
    EXPECT_EQ(ports->currentText(), "ttyUSB7  CP2102");
    EXPECT_EQ(ports->portName(), "/dev/ttyUSB7");
    ports->choosePort("/dev/ttyUSB7");
    EXPECT_EQ(ports->currentIndex(), 0);
    // choosePort() selects the entry when the path is listed; a path that is not, such as this
    // link, is taken over as it stands, so portName() returns it unchanged.
    ports->choosePort("/tmp/sim-link");
    EXPECT_EQ(ports->portName(), "/tmp/sim-link");
}

TEST_F(StartupTest, FileCombosShowOverWideEntriesAsTooltips)
{
    dialog();
    auto* app = control<CXTipComboBox>("appFileCombo");
    const QString shortPath = "/a.bin";
    // More than 300 characters are too wide for the field in practically any font, so the case
    // does not depend on the host's fonts.
    const QString longPath = "/" + QString(300, 'x') + "/very/long/folder/app.bin";
    app->addItem(shortPath);
    app->addItem(longPath);
    EXPECT_EQ(app->tipList()->tipFor(0), QString());
    EXPECT_EQ(app->tipList()->tipFor(1), longPath);
    app->setEditText(longPath);
    EXPECT_EQ(app->toolTip(), longPath);
    // The short path goes in after the long one, so that a tip left over from the text before
    // would be noticed.
    app->setEditText(shortPath);
    EXPECT_EQ(app->toolTip(), QString());
    EXPECT_NE(qobject_cast<CXTipComboBox*>(combo("nvdsFileCombo")), nullptr);
    EXPECT_EQ(qobject_cast<CXTipComboBox*>(combo("dataFileCombo")), nullptr) << "the data combo is a plain one";
}

}  // namespace
}  // namespace halyard::test
